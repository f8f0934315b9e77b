// quorlix-host: a command-line VST 2.4 host for Linux plug-ins.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "tools/cli/cli.h"

namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 done; 2 bad command line (unknown option or parameter, bad value or note text);\n"
    "3 an input file is missing or is not what it should be; 4 an output cannot be written;\n"
    "5 the plug-in does not load or does not offer what was asked.";

constexpr const char* kRenderFooter =
    "Notes: --notes takes NOTE@START:LENGTH[:VELOCITY] items separated by commas; times in beats at\n"
    "--tempo; NOTE is 0..127 or a name (C3 = 60), e.g. --notes 36@0:0.5,C1@1:1:90.\n"
    "--midi reads Standard MIDI Files of format 0 and 1 and follows their tempo map, which is also\n"
    "the tempo the host reports (120 BPM before the file's first tempo event; --tempo is not used).\n"
    "--set id=value: id is a parameter's id, its name or its index (see the info command); value is\n"
    "a plain value (\"volume=-6\") or a display text such as chopmode=Transient or reverse=On. For\n"
    "plug-ins without a descriptor, a value their own parser refuses is taken as the normalised\n"
    "value 0..1.\n"
    "--samples DIR: DIR's .wav files become the plug-in's sample folder for this run (a private\n"
    "plug-in folder whose Content/Samples links to DIR is made, and MPC_PLUGIN_FOLDER points at it).\n"
    "--sample picks one: 0 is the demo loop, 1.. the files sorted by name, or a name as shown.\n"
    "After a change of sample, chop mode, sensitivity, BPM or state, the host waits until the\n"
    "plug-in's sample, chop mode, key and tempo texts have stopped changing (the plug-in loads\n"
    "and slices in the background).\n";

constexpr const char* kSlicesFooter =
    "The MIDI file (--export) plays slice i with the key base note + i, at the slice's own time and\n"
    "length, at the map's tempo (set by --bpm, else detected, else 120), velocity 127. With the\n"
    "plug-in's bank A, key base note + i plays slice i for every slice, so maps with more than 16\n"
    "slices need no bank change; slices whose key would pass 127 are left out (lower --basenote).\n"
    "Its resolution (a tick no longer than a frame, up to 32640 per quarter) puts every slice on its\n"
    "exact frame.\n"
    "Slice files are numbered in order, 24-bit, at the sample's rate.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quorlix-host: load a VST 2.4 plug-in (.so) and show it, render it to a WAV file,\n"
               "or draw and export the slices of a sample with Quorlix's own analysis.",
               "quorlix-host"};
  app.require_subcommand(1);
  app.footer(kExitCodes);

  qxcli::InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "Identity, flags, pins, canDo answers and the parameter table");
  infoCmd->add_option("PLUGIN", info.plugin, "The plug-in file")->required();
  infoCmd->add_flag("--json", info.json, "Print the plug-in's own JSON descriptor (vendor command 'MPcs')");
  infoCmd->footer(kExitCodes);

  qxcli::RenderOptions render;
  CLI::App* renderCmd = app.add_subcommand("render", "Play MIDI into the plug-in and write its outputs to a WAV file");
  renderCmd->add_option("PLUGIN", render.plugin, "The plug-in file")->required();
  renderCmd->add_option("--out,-o", render.out, "Output WAV file")->required();
  renderCmd->add_option("--midi", render.midi, "Standard MIDI File to play (format 0 or 1)");
  renderCmd->add_option("--notes", render.notes, "Notes as text, e.g. 36@0:0.5,38@0.5:0.25 (beats)");
  renderCmd->add_option("--set", render.sets, "id=value; repeatable")->take_all()->expected(1);
  renderCmd->add_option("--samples", render.samples, "Folder of .wav files to use as the sample folder");
  renderCmd->add_option("--sample", render.sample, "Sample to play: a number (0 = demo loop) or a name");
  renderCmd->add_option("--rate", render.rate, "Sample rate in Hz (default 48000)");
  renderCmd->add_option("--block", render.block, "Block size in frames (default 256)");
  renderCmd->add_option("--tempo", render.tempo, "Host tempo in BPM and the beat length of --notes (default 120)");
  renderCmd->add_flag("--play", render.play, "Report the host transport as playing, with the position advancing");
  renderCmd->add_option("--seconds", render.seconds, "Length; default: the last event plus 1 s (2 s without events)");
  renderCmd->add_option("--state", render.state, "Load this state chunk (a file written by --save-state) first");
  renderCmd->add_option("--save-state", render.saveState, "Save the plug-in's state chunk here after rendering");
  renderCmd->add_option("--format", render.format, "float (32-bit float, default) or 24 (24-bit PCM)");
  renderCmd->add_option("--settle", render.settleSeconds, "Seconds the sample texts must stay unchanged (default 0.4)");
  renderCmd->add_flag("--quiet,-q", render.quiet, "No progress or summary line");
  renderCmd->footer(std::string(kRenderFooter) + kExitCodes);

  qxcli::SlicesOptions slices;
  CLI::App* slicesCmd = app.add_subcommand("slices", "Analyse and slice a sample with Quorlix's code; draw, list and export the slices");
  slicesCmd->add_option("SAMPLE", slices.sample, "The WAV file");
  slicesCmd->add_flag("--demo", slices.demo, "Use the built-in \"Demo Loop 92\" instead of a file");
  slicesCmd->add_option("--chopmode", slices.chopmode, "16 Equal, 32 Equal, 8 Equal, Transient, 1/4 Beat, 1/8 Beat, Bars (or 0..6)");
  slicesCmd->add_option("--sens", slices.sens, "Transient sensitivity 0..100 (default 50)");
  slicesCmd->add_option("--bpm", slices.bpm, "Tempo for the beat modes and the MIDI file; below 40 = detected (default 0)");
  slicesCmd->add_option("--basenote", slices.basenote, "Key of the first slice (default 36 = C1)");
  slicesCmd->add_option("--svg", slices.svg, "Write the slice map picture here");
  slicesCmd->add_option("--export", slices.exportDir, "Write every slice as a WAV file and a MIDI file that re-plays the loop");
  slicesCmd->add_flag("--quiet,-q", slices.quiet, "Print nothing but errors");
  slicesCmd->footer(std::string(kSlicesFooter) + "\n" + kExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quorlix-host: %s (try --help)\n", e.what());
    return qxcli::kExitUsage;
  }

  try {
    if (*infoCmd) return qxcli::RunInfo(info);
    if (*renderCmd) return qxcli::RunRender(render);
    if (*slicesCmd) return qxcli::RunSlices(slices);
  } catch (const qxcli::CliError& e) {
    std::fprintf(stderr, "quorlix-host: %s\n", e.what());
    return e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorlix-host: %s\n", e.what());
    return qxcli::kExitPlugin;
  }
  return qxcli::kExitUsage;
}
