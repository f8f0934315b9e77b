// quorlix-host: a command-line VST 2.4 host for Linux plug-ins.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "instrument/parameters.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"
#include "tools/cli/text.h"
#include "tools/cli/values.h"

#ifndef QX_VERSION
// The build can pass its own string literal here. Without one the host still compiles, and
// PrintVersion shows "unknown" as the version.
#define QX_VERSION "unknown"
#endif

namespace {

// Run appends this to the general help and to each command's footer. The numbers are typed by
// hand, so they have to be kept in step with the qxcli::kExit constants that Run and main return.
constexpr const char* kExitCodes =
    "Exit codes: 0 done; 2 bad command line (unknown option or parameter, bad value or note "
    "text);\n"
    "3 an input file is missing or is not what it should be; 4 an output cannot be written;\n"
    "5 the plug-in does not load or does not offer what was asked.";

// This text ends with a newline of its own and Run adds another before the exit codes, so an empty
// line separates the two in render's help. The other footers end without one.
constexpr const char* kRenderFooter =
    "Notes: --notes takes NOTE@START:LENGTH[:VELOCITY] items separated by commas; times in beats "
    "at\n"
    "--tempo; NOTE is 0..127 or a name (C3 = 60), e.g. --notes 36@0:0.5,C1@1:1:90.\n"
    "--midi reads Standard MIDI Files of format 0 and 1 and follows their tempo map, which is "
    "also\n"
    "the tempo the host reports (120 BPM before the file's first tempo event; --tempo is not "
    "used).\n"
    "A render lasts --seconds, else until the last event plus 1 s; at most 3600 s.\n"
    "--set id=value: id is a parameter's id, its name or its index (see the info command); value "
    "is\n"
    "what info shows (chopmode=Transient, basenote=C1, bpm=Auto, crush=8, lofi=8kHz), a plain "
    "value\n"
    "(volume=-6) or one with its unit (volume=-6dB, cutoff=1kHz, attack=10ms, sens=50%, "
    "pitch=12st).\n"
    "For plug-ins without a descriptor, a value their own parser refuses is taken as the "
    "normalised\n"
    "value 0..1.\n"
    "--samples DIR|FILE.wav (repeatable): these .wav files, not the sub-folders, become the\n"
    "plug-in's sample folder for this run. --sample picks one: 0 is the demo loop, 1.. the files\n"
    "sorted by name (quorlix-host samples DIR shows the numbers), or a name as shown, with or\n"
    "without .wav. After a change of sample, chop mode, sensitivity, BPM or state, the host waits\n"
    "until the plug-in's sample, chop mode, key and tempo texts have stopped changing.\n"
    "Output: the extension picks the container (.wav, .flac, .ogg, .aiff); -o - writes WAV to\n"
    "standard output. Every output appears only when complete, and no output may be one of the\n"
    "run's inputs.\n";

constexpr const char* kSlicesFooter =
    "Export (--export DIR) writes, for a sample named NAME: NAME-01.wav ... (one per slice, the\n"
    "source's channels and sample rate, its depth with 8-bit as 16-bit, or --format), NAME.mid "
    "and\n"
    "NAME.csv (index, start and end frame, start and length in seconds, key in bank A) and "
    "NAME.sfz\n"
    "(an SFZ instrument playing each slice on its key, for desktop samplers). A folder that\n"
    "holds files already is refused unless --force, which replaces this export's files and "
    "removes\n"
    "the slices the earlier export's NAME.csv lists, nothing else. An export appears whole or not "
    "at\n"
    "all. Names that differ only in case (one name on FAT and exFAT drives) are refused.\n"
    "The MIDI file plays slice i with the key base note + i, at the slice's own time and length, "
    "at\n"
    "the map's tempo (set by --bpm, else detected, else 120), velocity 127; maps with more than "
    "16\n"
    "slices need no bank change; slices whose key would pass 127 are left out (lower --basenote).\n"
    "Its resolution (a tick no longer than a frame) puts every slice on its exact frame.\n"
    "With several samples each gets its own: --export DIR writes each sample's files into\n"
    "DIR/NAME/ (each such folder must be empty, or --force), and --svg DIR writes DIR/NAME.svg.\n"
    "With one sample, --export DIR writes into DIR itself and --svg names the picture file.";

constexpr const char* kSamplesFooter =
    "Lists the files as the plug-in numbers them: 0 is \"Demo Loop 92\", then the .wav files of "
    "the\n"
    "folders (not their sub-folders) sorted by name, at most 127. For each: the name the host "
    "shows\n"
    "(cut to 24 bytes), rate, channels, length, detected tempo and key, the slice count in "
    "--chopmode,\n"
    "and what the plug-in does with it: plays, cut to 32 s (it plays the first 32 s), or refused.\n"
    "--plugin-folder P lists the folders a plug-in installed in P reads: P/../../Quorlix Samples "
    "and\n"
    "P/Content/Samples.";

constexpr const char* kPrepareFooter =
    "Reads every file libsndfile reads (files of a folder, not its sub-folders) and writes WAV\n"
    "files the plug-in plays as they are: a WAV it plays is copied byte for byte; anything else\n"
    "is converted at its own rate, channels and depth (8, 16, 24, 32-bit, float; A-law, ADPCM\n"
    "and the like as 16-bit; MP3, Ogg and Opus as float, which keeps what decodes past full\n"
    "scale). Names the device's 24-byte list would show alike, or a drive that ignores case\n"
    "would take as one file, get a distinct name of at most 24 bytes. Each line says what was\n"
    "done; then the folder is listed as the samples command lists it. The folder must be new or\n"
    "empty, or --force; it is written whole or not at all, and never over an input.";

// Long option names of a command, for suggestions.
std::vector<std::string> OptionNames(const CLI::App* app) {
  // get_lnames() gives the names without their dashes, so these are put back to let the list be
  // compared with words from argv. Positional arguments and short forms such as -o have no long
  // name and add nothing.
  std::vector<std::string> names;
  for (const CLI::Option* option : app->get_options())
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
  return names;
}

// Run calls this before the parser sees the command line, so argv[2] and the words after it are
// taken as plug-in paths with no option handling. A CliError raised on the way is caught in Run.
// It ends the listing there, with the lines already printed left standing.
int PrintVersion(int argc, char** argv) {
  std::printf("quorlix-host %s (%s)\n", QX_VERSION, qxcli::HostMachine().c_str());
  for (int i = 2; i < argc; ++i) {
    auto plugin = qxcli::OpenPlugin(argv[i]);
    // The path, the name and the version text come from outside the host, so the finished line
    // passes through TerminalText before it is printed.
    std::printf("%s\n", qxcli::TerminalText(std::string(argv[i]) + ": " + plugin->kindName() + " " +
                                            plugin->name() + ", version " + plugin->versionText() +
                                            ", unique id " + plugin->identityText())
                            .c_str());
  }
  return qxcli::kExitOk;
}

// Every command's options, filled by the parser.
struct Options {
  // The Define functions bind parser options straight to these fields, and the run functions in
  // kCommands then hand one member each to the command.
  qxcli::InfoOptions info;
  qxcli::RenderOptions render;
  qxcli::SlicesOptions slices;
  // Kept as text because the option takes a note name as well as a number. The slices entry in
  // kCommands turns it into slices.basenote just before the run, and the default "36" goes through
  // the same conversion.
  std::string basenote = "36";
  qxcli::SamplesOptions samples;
  qxcli::PrepareOptions prepare;
};

void DefineInfo(CLI::App& c, Options& o) {
  c.add_option("PLUGIN", o.info.plugin, "The plug-in file")->required();
  c.add_flag("--json", o.info.json,
             "Print the plug-in's own JSON descriptor (vendor command 'MPcs')");
}

void DefineRender(CLI::App& c, Options& o) {
  // required() makes a call without a plug-in a parse error, so RunRender is not started for it.
  // The same holds for --out below.
  c.add_option("PLUGIN", o.render.plugin, "The plug-in file")->required();
  c.add_option("--out,-o", o.render.out,
               "Output file: .wav, .flac, .ogg or .aiff; - for WAV on standard output")
      ->required();
  c.add_option("--midi", o.render.midi, "Standard MIDI File to play (format 0 or 1)");
  c.add_option("--notes", o.render.notes, "Notes as text, e.g. 36@0:0.5,38@0.5:0.25 (beats)");
  // expected(1) makes each --set take a single word. In "--set volume=-6 synth.so" the second word
  // therefore stays free to be the plug-in. take_all() keeps the values of all repeats. --samples
  // needs the same pair of calls.
  c.add_option("--set", o.render.sets, "id=value; repeatable")->take_all()->expected(1);
  c.add_option("--samples", o.render.samples,
               "Folder of .wav files (or one .wav file, - for standard input) to use as the sample "
               "folder; repeatable")
      ->take_all()
      ->expected(1);
  c.add_option("--sample", o.render.sample, "Sample to play: a number (0 = demo loop) or a name");
  c.add_option("--rate", o.render.rate,
               "Sample rate in Hz (default: the played sample's, 44100 for the demo loop)");
  c.add_option("--block", o.render.block, "Block size in frames (default 256)");
  c.add_option("--tempo", o.render.tempo,
               "Host tempo in BPM and the beat length of --notes (default 120)");
  c.add_flag("--play", o.render.play,
             "Report the host transport as playing, with the position advancing");
  c.add_option("--seconds", o.render.seconds,
               "Length; default: the last event plus 1 s (2 s without events); at most 3600");
  c.add_option("--state", o.render.state, "Load this state (a file written by --save-state) first");
  c.add_option("--save-state", o.render.saveState, "Save the plug-in's state here after rendering");
  c.add_flag("--allow-missing-sample", o.render.allowMissingSample,
             "Render a state whose sample is not in the sample folders (with a warning)");
  c.add_flag("--allow-demo", o.render.allowDemo,
             "Render the plug-in's own fall-back, \"Demo Loop 92\", when its reader "
             "refuses the chosen sample (else exit 3)");
  c.add_option("--format", o.render.format, "float (default; 24 for FLAC), 16 or 24");
  c.add_option("--settle", o.render.settleSeconds,
               "Seconds the sample texts must stay unchanged (default 0.4)");
  c.add_flag("--quiet,-q", o.render.quiet, "No progress or summary line");
}

void DefineSlices(CLI::App& c, Options& o) {
  // Not marked as required, because --demo can stand in for a file. The parser therefore also lets
  // a call with neither of them through to RunSlices.
  c.add_option("SAMPLE", o.slices.samples,
               "WAV files (a pipe is read whole; - reads standard input, named stdin)");
  c.add_flag("--demo", o.slices.demo, "Use the built-in \"Demo Loop 92\" instead of a file");
  // The list of modes is passed as the option's help text, not as a check, so the parser hands on
  // whatever word was typed.
  c.add_option("--chopmode", o.slices.chopmode, qxcli::ChopModeChoices());
  c.add_option("--sens", o.slices.sens, "Transient sensitivity 0..100 (default 50)");
  c.add_option("--bpm", o.slices.bpm,
               "Tempo for the beat modes and the MIDI file; below 40 = detected (default 0)");
  c.add_option("--basenote", o.basenote,
               "Key of the first slice: 0..127 or a name (default 36 = C1)");
  c.add_option("--svg", o.slices.svg,
               "Write the slice map picture to this .svg file, or into this folder as "
               "NAME.svg (always a folder with several samples)");
  c.add_option(
      "--export", o.slices.exportDir,
      "Write every slice as a WAV file, a MIDI file that re-plays the loop and a CSV list\n"
      "(into DIR/NAME/ per sample with several samples)");
  c.add_option("--format", o.slices.format,
               "Exported depth: float, 16 or 24 (default: the source's)");
  c.add_option("--fade", o.slices.fadeMs,
               "Linear fade in and out of each exported slice, in ms (default 0)");
  c.add_flag("--force", o.slices.force,
             "Export into a folder that holds files (replacing this export's own)");
  c.add_flag("--quiet,-q", o.slices.quiet, "Print nothing but errors");
}

void DefineSamples(CLI::App& c, Options& o) {
  // Left optional because --plugin-folder is another way to say which folders to list.
  c.add_option("DIR", o.samples.folders, "Sample folders (or .wav files; - for standard input)");
  c.add_option("--plugin-folder", o.samples.pluginFolder,
               "List the sample folders of a plug-in installed here");
  c.add_option("--chopmode", o.samples.chopmode,
               "Chop mode for the slice counts (default 16 Equal)");
  c.add_option("--sens", o.samples.sens, "Transient sensitivity 0..100 (default 50)");
  c.add_option("--bpm", o.samples.bpm, "Tempo for the beat modes; below 40 = detected (default 0)");
  c.add_flag("--json", o.samples.json, "Print JSON instead of the table");
  c.add_option("--html", o.samples.html,
               "Also write one self-contained page with each file's slice map");
  c.add_option("--jobs,-j", o.samples.jobs, "Files analysed at once (default: one per processor)");
  c.add_flag("--quiet,-q", o.samples.quiet, "No progress line");
}

void DefinePrepare(CLI::App& c, Options& o) {
  c.add_option("IN", o.prepare.inputs,
               "Sound files or folders of them (FLAC, AIFF, OGG, MP3, WAV ...); - for "
               "standard input")
      ->required();
  c.add_option("--out,-o", o.prepare.out, "The folder to write")->required();
  c.add_flag("--trim", o.prepare.trim, "Cut files to the first 32 s the plug-in plays");
  c.add_flag("--force", o.prepare.force,
             "Write into a folder that holds files (replacing those of the same names)");
  c.add_flag("--quiet,-q", o.prepare.quiet, "Print nothing but errors");
}

// The commands: their help, their options, what runs them. The help, the
// dispatch and the list an unknown command is told all come from here.
struct Command {
  // Run compares this with argv[1] as a whole word and with case, and also registers it as the
  // subcommand's name.
  const char* name;
  const char* summary;
  // Must not be null: Run builds a string from it and looks at its first character to see whether
  // it is empty.
  const char* footer;  // before the exit codes; may be empty
  // Both this and run are plain function pointers, so a lambda in kCommands cannot capture
  // anything. Whatever a command needs has to travel through Options.
  void (*define)(CLI::App&, Options&);
  int (*run)(Options&);
  bool takesParameters;  // an unknown option may be a parameter for --set
};

// The position of a row matters. Run creates one parser app per row in this order and later uses
// the same index for both lists, to pick the run function and to build hints.
const Command kCommands[] = {
    {"info", "Identity, flags, pins, canDo answers and the parameter table", "", DefineInfo,
     [](Options& o) { return qxcli::RunInfo(o.info); }, false},
    {"render", "Play MIDI into the plug-in and write its outputs to a sound file", kRenderFooter,
     DefineRender, [](Options& o) { return qxcli::RunRender(o.render); }, true},
    {"slices", "Analyse and slice samples with Quorlix's code; draw, list and export the slices",
     kSlicesFooter, DefineSlices,
     [](Options& o) {
       // Has to happen before RunSlices, which is given o.slices alone and cannot see the text
       // form. Converting here rather than while parsing puts a CliError from NoteValue inside the
       // try block around the run, where it is reported with its own exit code.
       o.slices.basenote = qxcli::NoteValue("--basenote", o.basenote);
       return qxcli::RunSlices(o.slices);
     },
     false},
    {"samples", "List sample folders as the plug-in numbers and plays them", kSamplesFooter,
     DefineSamples, [](Options& o) { return qxcli::RunSamples(o.samples); }, false},
    {"prepare", "Make sound files into a folder of WAV files the plug-in plays as they are",
     kPrepareFooter, DefinePrepare, [](Options& o) { return qxcli::RunPrepare(o.prepare); }, false},
};

// Gives the names in table order, "info, render, slices, samples, prepare". The comma is left out
// only while the list is still empty.
std::string CommandList() {
  std::string list;
  for (const Command& c : kCommands) list += std::string(list.empty() ? "" : ", ") + c.name;
  return list;
}

// The nearest real option to an unknown one, or, for a command that takes
// parameters, the --set form of a parameter given as an option.
std::string UnknownOptionHint(const Command& command, const CLI::App* app, int argc, char** argv) {
  const std::vector<std::string> names = OptionNames(app);
  // Starts at 2 because argv[0] is the program and argv[1] is the command name, which Run has
  // matched before it calls this.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Looks only at words that begin with two dashes, so values, file names and short options are
    // passed over.
    if (a.rfind("--", 0) != 0) continue;
    // Drops a value joined with '=', so that "--tempo=90" is looked up as "--tempo". Without an
    // '=' find() returns npos and the whole word is kept.
    a = a.substr(0, a.find('='));
    // Known options are skipped, and the first unknown one decides the message. If all are known,
    // the mistake is of another kind, and the empty result tells Run to show the parser's own
    // text.
    if (std::find(names.begin(), names.end(), a) != names.end()) continue;
    std::string near = qxcli::Closest(a, names);
    if (near.empty() && command.takesParameters) {
      // A parameter given as an option: --chop-mode Transient.
      std::vector<std::string> ids;
      for (const auto& p : quorlix::ParameterTable()) ids.push_back(p.id);
      std::string bare;
      // Dashes and underscores are removed before the parameter ids are searched: "--chop-mode"
      // becomes "chopmode". Followed by the word Transient, it leads to the hint "--set
      // chopmode=Transient".
      for (char ch : a.substr(2))
        if (ch != '-' && ch != '_') bare += ch;
      const std::string id = qxcli::Closest(bare, ids);
      if (!id.empty()) {
        // The next word is shown as the value unless it starts with '-'. A negative number looks
        // like an option here, so for "-6" the hint says VALUE instead.
        const bool valued = i + 1 < argc && argv[i + 1][0] != '-';
        near = "--set " + id + "=" + (valued ? argv[i + 1] : "VALUE");
      }
    }
    return "unknown option " + a + (near.empty() ? std::string() : " (did you mean " + near + "?)");
  }
  return {};
}

// Hands back the code it was given, so a caller can report and leave in one statement. The text
// goes to standard error because standard output may be carrying a WAV file (-o -).
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "quorlix-host: %s\n", qxcli::TerminalText(message).c_str());
  return code;
}

// Builds the parser from kCommands, settles --version and unknown command names by hand, then
// parses and runs the chosen row. Errors thrown along the way are turned into a message and an
// exit code here, so main deals only in codes.
int Run(int argc, char** argv) {
  CLI::App app{
      "quorlix-host: load a VST 2.4 plug-in (.so) or an LV2 bundle and show it, render "
      "it to a sound\nfile, or list, prepare, draw and export samples with Quorlix's own "
      "analysis.",
      "quorlix-host"};
  // Exactly one command is needed. A call without one becomes a parse error and does not reach the
  // dispatch at the end.
  app.require_subcommand(1);
  app.footer(
      std::string(
          "quorlix-host --version [PLUGIN...] prints the host's version and the plug-ins'.\n") +
      kExitCodes);
  // The define calls below bind options to this object by reference, so it must stay alive, and in
  // place, until the command has run.
  Options options;
  std::vector<CLI::App*> apps;
  for (const Command& c : kCommands) {
    CLI::App* sub = app.add_subcommand(c.name, c.summary);
    c.define(*sub, options);
    // The extra newline is added only when there is a footer, so info, whose footer is empty,
    // starts directly with the exit codes.
    sub->footer(std::string(c.footer) + (*c.footer ? "\n" : "") + kExitCodes);
    apps.push_back(sub);
  }

  // Recognised only as the first word, and handled here because the parser has no such option.
  // After a command name, --version is left to the parser, which refuses it like any unknown
  // option.
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    try {
      return PrintVersion(argc, argv);
    } catch (const qxcli::CliError& e) {
      return Fail(e.what(), e.code);
    }
  }
  // Words starting with '-' are left to the parser, which knows --help and reports the rest.
  // Checking the command name here allows a message with the nearest name and the full list.
  if (argc >= 2 && argv[1][0] != '-') {
    std::vector<std::string> names;
    for (const Command& c : kCommands) names.push_back(c.name);
    if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
      const std::string near = qxcli::Closest(argv[1], names);
      return Fail("unknown command '" + std::string(argv[1]) + "'" +
                      (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                      "; the commands are " + CommandList() + " (try --help)",
                  qxcli::kExitUsage);
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Asking for help arrives as an exception, and its type derives from ParseError. The two help
    // handlers must therefore stand before the ParseError one, or help would be reported as a bad
    // command line. app.exit prints the text and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string hint;
    // Finds the app whose name is argv[1], since the hint needs that command's options. The argc
    // test covers a call with no words at all, where the parser's message is used.
    for (std::size_t i = 0; i < apps.size() && hint.empty(); ++i)
      if (argc >= 2 && apps[i]->get_name() == argv[1])
        hint = UnknownOptionHint(kCommands[i], apps[i], argc, argv);
    return Fail((hint.empty() ? std::string(e.what()) : hint) + " (try --help)", qxcli::kExitUsage);
  }

  try {
    // An App converts to true once it has been parsed. The value its run function returns becomes
    // the exit code.
    for (std::size_t i = 0; i < apps.size(); ++i)
      if (*apps[i]) return kCommands[i].run(options);
  } catch (const qxcli::CliError& e) {
    return Fail(e.what(), e.code);
  } catch (const std::exception& e) {
    // Exceptions other than CliError bring no exit code with them, so they are reported under the
    // plug-in code.
    return Fail(e.what(), qxcli::kExitPlugin);
  }
  // Reached only if no app was parsed, which require_subcommand(1) has already turned into an
  // error above.
  return qxcli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before Run so that the handlers are in place before a command starts to write its
  // outputs.
  qxcli::InstallCleanupHandlers();
  const int code = Run(argc, argv);
  // A command that failed has said why already; one that succeeded has not
  // succeeded if what it printed was lost.
  std::string why;
  // The close stands first in the condition, so it happens whatever the code is. Only a success is
  // overruled: a run that ended with 3 still returns 3, while a 0 whose output could not be
  // written becomes kExitOutput. Nothing may be printed to standard output after this.
  if (!qxcli::CloseStandardOutput(why) && code == qxcli::kExitOk) {
    std::fprintf(stderr, "quorlix-host: cannot write standard output: %s\n", why.c_str());
    return qxcli::kExitOutput;
  }
  return code;
}
