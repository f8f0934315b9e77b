// The plug-in is the whole core archive; this unit only gives the target a source.
