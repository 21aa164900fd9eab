// The platform layer's own settings, read once from the environment at start.
//
//   ORVANE_DRIVES        DOS drive letters mapped to host directories: C=/srv/bbs;D=/mnt/cdrom
//   ORVANE_HOST          set and not empty: the host's resident interface is present
//   ORVANE_LOCAL_SCREEN  with a host: terminal device or file where the local screen is drawn
//   ORVANE_CHARSET       cp437 or utf8: how characters reach the caller's terminal
//   ORVANE_EXTRACT_LIMIT most bytes an un-archiver or the packer may write (K, M, G suffixes)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

enum class Charset { kCp437, kUtf8 };

struct Settings {
  std::map<char, std::string> drives;  // upper-case letter -> host directory (no trailing '/')
  bool host_present = false;
  std::string local_screen;            // empty: discarded
  Charset charset = Charset::kUtf8;
  std::uint64_t extract_limit = 0;     // 0: the default (see ceiling.h)
  bool locale_utf8 = true;             // LC_ALL, LC_CTYPE or LANG names UTF-8 (child programs' text)
};

// Parses the settings from an environment lookup. On a malformed setting returns nullopt and sets
// `error` to the one-line message naming the variable.
std::optional<Settings> ParseSettings(const char* (*getenv_fn)(const char*), std::string& error);

// The settings in force (defaults until LoadSettings ran).
Settings& CurrentSettings();

// Reads the settings from the real environment; on a malformed setting writes the one-line message
// to standard error and ends the process with exit code 2, before any host file is touched.
void LoadSettingsOrExit();

// Handles --help and --version; returns true when the program should end (status 0).
bool HandleCommandLine(int argc, char** argv);

}  // namespace platform
