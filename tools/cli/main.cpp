// quorlix-host: a command-line VST 2.4 host for Linux plug-ins.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "instrument/parameters.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"
#include "tools/cli/text.h"

#ifndef QX_VERSION
#define QX_VERSION "unknown"
#endif

namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 done; 2 bad command line (unknown option or parameter, bad value or note "
    "text);\n"
    "3 an input file is missing or is not what it should be; 4 an output cannot be written;\n"
    "5 the plug-in does not load or does not offer what was asked.";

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
  std::vector<std::string> names;
  for (const CLI::Option* option : app->get_options())
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
  return names;
}

int PrintVersion(int argc, char** argv) {
  std::printf("quorlix-host %s (%s)\n", QX_VERSION, qxcli::HostMachine().c_str());
  for (int i = 2; i < argc; ++i) {
    auto plugin = qxcli::OpenPlugin(argv[i]);
    std::printf("%s\n", qxcli::TerminalText(std::string(argv[i]) + ": " + plugin->kindName() + " " +
                                            plugin->name() + ", version " + plugin->versionText() +
                                            ", unique id " + plugin->identityText())
                            .c_str());
  }
  return qxcli::kExitOk;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "quorlix-host: load a VST 2.4 plug-in (.so) and show it, render it to a sound file,\n"
      "or list a sample folder and draw and export the slices of samples with Quorlix's own "
      "analysis.",
      "quorlix-host"};
  app.require_subcommand(1);
  app.footer(
      std::string(
          "quorlix-host --version [PLUGIN...] prints the host's version and the plug-ins'.\n") +
      kExitCodes);

  qxcli::InfoOptions info;
  CLI::App* infoCmd =
      app.add_subcommand("info", "Identity, flags, pins, canDo answers and the parameter table");
  infoCmd->add_option("PLUGIN", info.plugin, "The plug-in file")->required();
  infoCmd->add_flag("--json", info.json,
                    "Print the plug-in's own JSON descriptor (vendor command 'MPcs')");
  infoCmd->footer(kExitCodes);

  qxcli::RenderOptions render;
  CLI::App* renderCmd = app.add_subcommand(
      "render", "Play MIDI into the plug-in and write its outputs to a sound file");
  renderCmd->add_option("PLUGIN", render.plugin, "The plug-in file")->required();
  renderCmd
      ->add_option("--out,-o", render.out,
                   "Output file: .wav, .flac, .ogg or .aiff; - for WAV on standard output")
      ->required();
  renderCmd->add_option("--midi", render.midi, "Standard MIDI File to play (format 0 or 1)");
  renderCmd->add_option("--notes", render.notes,
                        "Notes as text, e.g. 36@0:0.5,38@0.5:0.25 (beats)");
  renderCmd->add_option("--set", render.sets, "id=value; repeatable")->take_all()->expected(1);
  renderCmd
      ->add_option(
          "--samples", render.samples,
          "Folder of .wav files (or one .wav file, - for standard input) to use as the sample "
          "folder; repeatable")
      ->take_all()
      ->expected(1);
  renderCmd->add_option("--sample", render.sample,
                        "Sample to play: a number (0 = demo loop) or a name");
  renderCmd->add_option(
      "--rate", render.rate,
      "Sample rate in Hz (default: the played sample's, 44100 for the demo loop)");
  renderCmd->add_option("--block", render.block, "Block size in frames (default 256)");
  renderCmd->add_option("--tempo", render.tempo,
                        "Host tempo in BPM and the beat length of --notes (default 120)");
  renderCmd->add_flag("--play", render.play,
                      "Report the host transport as playing, with the position advancing");
  renderCmd->add_option(
      "--seconds", render.seconds,
      "Length; default: the last event plus 1 s (2 s without events); at most 3600");
  renderCmd->add_option("--state", render.state,
                        "Load this state (a file written by --save-state) first");
  renderCmd->add_option("--save-state", render.saveState,
                        "Save the plug-in's state here after rendering");
  renderCmd->add_flag("--allow-missing-sample", render.allowMissingSample,
                      "Render a state whose sample is not in the sample folders (with a warning)");
  renderCmd->add_flag("--allow-demo", render.allowDemo,
                      "Render the plug-in's own fall-back, \"Demo Loop 92\", when its reader "
                      "refuses the chosen sample (else exit 3)");
  renderCmd->add_option("--format", render.format, "float (default; 24 for FLAC), 16 or 24");
  renderCmd->add_option("--settle", render.settleSeconds,
                        "Seconds the sample texts must stay unchanged (default 0.4)");
  renderCmd->add_flag("--quiet,-q", render.quiet, "No progress or summary line");
  renderCmd->footer(std::string(kRenderFooter) + kExitCodes);

  qxcli::SlicesOptions slices;
  CLI::App* slicesCmd = app.add_subcommand(
      "slices", "Analyse and slice samples with Quorlix's code; draw, list and export the slices");
  slicesCmd->add_option("SAMPLE", slices.samples,
                        "WAV files (a pipe is read whole; - reads standard input, named stdin)");
  slicesCmd->add_flag("--demo", slices.demo, "Use the built-in \"Demo Loop 92\" instead of a file");
  slicesCmd->add_option(
      "--chopmode", slices.chopmode,
      "16 Equal, 32 Equal, 8 Equal, Transient, 1/4 Beat, 1/8 Beat, Bars (or 0..6)");
  slicesCmd->add_option("--sens", slices.sens, "Transient sensitivity 0..100 (default 50)");
  slicesCmd->add_option(
      "--bpm", slices.bpm,
      "Tempo for the beat modes and the MIDI file; below 40 = detected (default 0)");
  std::string basenote = "36";
  slicesCmd->add_option("--basenote", basenote,
                        "Key of the first slice: 0..127 or a name (default 36 = C1)");
  slicesCmd->add_option("--svg", slices.svg,
                        "Write the slice map picture to this .svg file, or into this folder as "
                        "NAME.svg (always a folder with several samples)");
  slicesCmd->add_option(
      "--export", slices.exportDir,
      "Write every slice as a WAV file, a MIDI file that re-plays the loop and a CSV list\n"
      "(into DIR/NAME/ per sample with several samples)");
  slicesCmd->add_option("--format", slices.format,
                        "Exported depth: float, 16 or 24 (default: the source's)");
  slicesCmd->add_option("--fade", slices.fadeMs,
                        "Linear fade in and out of each exported slice, in ms (default 0)");
  slicesCmd->add_flag("--force", slices.force,
                      "Export into a folder that holds files (replacing this export's own)");
  slicesCmd->add_flag("--quiet,-q", slices.quiet, "Print nothing but errors");
  slicesCmd->footer(std::string(kSlicesFooter) + "\n" + kExitCodes);

  qxcli::SamplesOptions samples;
  CLI::App* samplesCmd =
      app.add_subcommand("samples", "List sample folders as the plug-in numbers and plays them");
  samplesCmd->add_option("DIR", samples.folders,
                         "Sample folders (or .wav files; - for standard input)");
  samplesCmd->add_option("--plugin-folder", samples.pluginFolder,
                         "List the sample folders of a plug-in installed here");
  samplesCmd->add_option("--chopmode", samples.chopmode,
                         "Chop mode for the slice counts (default 16 Equal)");
  samplesCmd->add_option("--sens", samples.sens, "Transient sensitivity 0..100 (default 50)");
  samplesCmd->add_option("--bpm", samples.bpm,
                         "Tempo for the beat modes; below 40 = detected (default 0)");
  samplesCmd->add_flag("--json", samples.json, "Print JSON instead of the table");
  samplesCmd->add_option("--html", samples.html,
                         "Also write one self-contained page with each file's slice map");
  samplesCmd->add_option("--jobs,-j", samples.jobs,
                         "Files analysed at once (default: one per processor)");
  samplesCmd->add_flag("--quiet,-q", samples.quiet, "No progress line");
  samplesCmd->footer(std::string(kSamplesFooter) + "\n" + kExitCodes);

  qxcli::PrepareOptions prepare;
  CLI::App* prepareCmd = app.add_subcommand(
      "prepare", "Make sound files into a folder of WAV files the plug-in plays as they are");
  prepareCmd
      ->add_option("IN", prepare.inputs,
                   "Sound files or folders of them (FLAC, AIFF, OGG, MP3, WAV ...); - for "
                   "standard input")
      ->required();
  prepareCmd->add_option("--out,-o", prepare.out, "The folder to write")->required();
  prepareCmd->add_flag("--trim", prepare.trim, "Cut files to the first 32 s the plug-in plays");
  prepareCmd->add_flag("--force", prepare.force,
                       "Write into a folder that holds files (replacing those of the same names)");
  prepareCmd->add_flag("--quiet,-q", prepare.quiet, "Print nothing but errors");
  prepareCmd->footer(std::string(kPrepareFooter) + "\n" + kExitCodes);

  const std::vector<CLI::App*> commands = {infoCmd, renderCmd, slicesCmd, samplesCmd, prepareCmd};
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    try {
      return PrintVersion(argc, argv);
    } catch (const qxcli::CliError& e) {
      std::fprintf(stderr, "quorlix-host: %s\n", qxcli::TerminalText(e.what()).c_str());
      return e.code;
    }
  }
  if (argc >= 2 && argv[1][0] != '-') {
    std::vector<std::string> names;
    for (const CLI::App* c : commands) names.push_back(c->get_name());
    if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
      const std::string near = qxcli::Closest(argv[1], names);
      std::fprintf(stderr,
                   "quorlix-host: unknown command '%s'%s; the commands are info, render, slices, "
                   "samples, prepare (try --help)\n",
                   qxcli::TerminalText(argv[1]).c_str(),
                   near.empty() ? "" : (" (did you mean '" + near + "'?)").c_str());
      return qxcli::kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An unknown option: name the nearest real one.
    std::string hint;
    for (const CLI::App* c : commands) {
      if (argc < 2 || c->get_name() != argv[1]) continue;
      const std::vector<std::string> names = OptionNames(c);
      for (int i = 2; i < argc && hint.empty(); ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) continue;
        a = a.substr(0, a.find('='));
        if (std::find(names.begin(), names.end(), a) != names.end()) continue;
        std::string near = qxcli::Closest(a, names);
        if (near.empty() && c == renderCmd) {
          // A parameter given as an option: --chop-mode Transient.
          std::vector<std::string> ids;
          for (const auto& p : quorlix::ParameterTable()) ids.push_back(p.id);
          std::string bare;
          for (char ch : a.substr(2))
            if (ch != '-' && ch != '_') bare += ch;
          const std::string id = qxcli::Closest(bare, ids);
          if (!id.empty()) {
            const bool valued = i + 1 < argc && argv[i + 1][0] != '-';
            near = "--set " + id + "=" + (valued ? argv[i + 1] : "VALUE");
          }
        }
        hint = "unknown option " + a +
               (near.empty() ? std::string() : " (did you mean " + near + "?)");
      }
    }
    std::fprintf(stderr, "quorlix-host: %s (try --help)\n",
                 qxcli::TerminalText(hint.empty() ? e.what() : hint).c_str());
    return qxcli::kExitUsage;
  }

  try {
    if (*infoCmd) return qxcli::RunInfo(info);
    if (*renderCmd) return qxcli::RunRender(render);
    if (*slicesCmd) {
      if (!qxcli::ParseNoteName(basenote, slices.basenote))
        throw qxcli::CliError(
            qxcli::kExitUsage,
            "--basenote must be from 0 to 127 or a note name such as C1, not '" + basenote + "'");
      return qxcli::RunSlices(slices);
    }
    if (*samplesCmd) return qxcli::RunSamples(samples);
    if (*prepareCmd) return qxcli::RunPrepare(prepare);
  } catch (const qxcli::CliError& e) {
    std::fprintf(stderr, "quorlix-host: %s\n", qxcli::TerminalText(e.what()).c_str());
    return e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorlix-host: %s\n", qxcli::TerminalText(e.what()).c_str());
    return qxcli::kExitPlugin;
  }
  return qxcli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  qxcli::InstallCleanupHandlers();
  const int code = Run(argc, argv);
  // A command that failed has said why already; one that succeeded has not
  // succeeded if what it printed was lost.
  std::string why;
  if (!qxcli::CloseStandardOutput(why) && code == qxcli::kExitOk) {
    std::fprintf(stderr, "quorlix-host: cannot write standard output: %s\n", why.c_str());
    return qxcli::kExitOutput;
  }
  return code;
}
