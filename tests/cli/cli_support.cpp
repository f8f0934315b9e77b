/*
 * Starts a program as a child process, collects what it printed and how it ended, and moves sound
 * and text between memory and disk. Run points the child's output at two scratch files and loads
 * them with ReadText once the child is gone; Cli is the same call with the host's path filled in.
 * WriteAudio adds the WAV container to a subtype and passes on to WriteSound, and TreeOf reads a
 * folder's files through ReadText.
 */
#include "tests/cli/cli_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace clitest {

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& input) {
  RunResult result;
  TempDir scratch;
  // Files take the output, not pipes, so a child that prints a lot cannot block on a full pipe
  // while the parent sits in waitpid.
  const std::string outPath = scratch.file("out"), errPath = scratch.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open(input.c_str(), O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    // putenv keeps the pointer, not a copy; the strings in env stay alive until execv has passed
    // them on. Doing this after the fork leaves the parent's environment as it was.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null. It returns only on failure, and the child then
    // leaves with code 127.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

RunResult Cli(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& input) {
  return Run(QX_CLI_PATH, args, env, input);
}

bool ReadAudio(const std::string& path, Audio& audio) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  audio.format = info.format;
  audio.interleaved.assign(static_cast<std::size_t>(info.frames) * info.channels, 0.0f);
  // Counts frames, not single values, so a file that ends early shows up as n below info.frames.
  const sf_count_t n = sf_readf_float(f, audio.interleaved.data(), info.frames);
  sf_close(f);
  return n == info.frames;
}

bool WriteAudio(const std::string& path, int rate, int channels, int subtype,
                const std::vector<float>& interleaved) {
  return WriteSound(path, SF_FORMAT_WAV | subtype, rate, channels, interleaved);
}

std::map<std::string, std::string> TreeOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  // Folders still to be read, relative to `folder`; the empty string is `folder` itself.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    DIR* dir = ::opendir((folder + "/" + rel).c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a link to a folder is not walked and a cycle of links
      // cannot keep the loop going.
      if (::lstat((folder + "/" + path).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        pending.push_back(path);
      else
        files[path] = ReadText(folder + "/" + path);
    }
    ::closedir(dir);
  }
  return files;
}

bool WriteSound(const std::string& path, int format, int rate, int channels,
                const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // Refuses a bad combination before sf_open can create or truncate the file, and a channel count
  // of 0 before the division below.
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
  const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
  // sf_close comes first in the expression, so the handle is released after a short write too.
  return sf_close(f) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  return static_cast<bool>(f.write(text.data(), static_cast<std::streamsize>(text.size())));
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ReplaceAll(std::string s, const std::string& placeholder, const std::string& value) {
  // An empty placeholder is found at each position, so the loop below would not end.
  if (placeholder.empty()) return s;
  // Moves past the inserted value, so a value that contains the placeholder is not expanded again.
  for (std::size_t p = 0; (p = s.find(placeholder, p)) != std::string::npos; p += value.size())
    s.replace(p, placeholder.size(), value);
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace clitest
