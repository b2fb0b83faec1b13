/*
 * Turns a command-line string into argv words and starts the program with posix_spawnp, optionally
 * in another directory and always in a new session, then leaves a detached thread to reap it.
 * OpenUrl builds its line with JoinCommandLine, which RunAndForgetProcess then splits again, so
 * the two functions must keep one quoting rule.
 */
#include "engine/platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

// The child receives the engine's environment unchanged.
extern char** environ;

namespace qev::platform {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inQuotes = false, inWord = false;
  for (char c : commandLine) {
    // A quote toggles quoting and also marks a word as started, so "" yields an empty word; a "b
    // c" yields a and b c. Only spaces separate words, so tabs stay inside them.
    if (c == '"') {
      inQuotes = !inQuotes;
      inWord = true;
    } else if (c == ' ' && !inQuotes) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    // Empty words are quoted so that SplitCommandLine returns them instead of dropping them.
    if (w.empty() || w.find_first_of(" \"") != std::string::npos) {
      out.push_back('"');
      for (char c : w)
        if (c != '"') out.push_back(c);  // quotes cannot be expressed; drop them
      out.push_back('"');
    } else {
      out += w;
    }
  }
  return out;
}

bool RunAndForgetProcess(const std::string& commandLine, const std::string& workingDirectory,
                         int& lastError) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty()) {
    lastError = EINVAL;
    return false;
  }
  std::vector<char*> argv;
  // argv points into the buffers of words, which stay alive until posix_spawnp returns.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  // posix_spawnp returns an error number rather than setting errno, which is why rc goes straight
  // into lastError.
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  lastError = rc;
  if (rc != 0) return false;
  // Reap the child whenever it ends, so no zombie stays behind; nobody waits
  // for its result.
  std::thread([pid] {
    int status = 0;
    // Only EINTR is retried; any other error ends the reaping thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool OpenUrl(const std::string& url) {
  int err = 0;
  // The URL is quoted when it contains blanks, so it arrives as one argument.
  return RunAndForgetProcess(JoinCommandLine({"xdg-open", url}), ".", err);
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the count n.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "qevEngine";
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace qev::platform
