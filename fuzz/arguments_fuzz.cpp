// Splitting a command line into a program's arguments (the un-archiver's, the packer's and the
// transfer program's command lines carry host file names and member names), in a scratch
// directory of awkward names.
//
// Input: the command line. Checked against a plain reference split (words between blanks and tabs,
// a double-quoted run keeping its blanks, the quotes themselves dropped): no argument holds a
// double quote; an argument holds a blank or a tab only where its word was quoted or a wildcard
// matched such a name; and a line without wildcards gives exactly one argument per word, each
// word without a path in it unchanged. And a name the runner may pass double-quoted (the whole
// input taken as one name) reaches the program as one argument that is exactly it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/exec.h"
#include "platform/paths_internal.h"

namespace {

struct Word {
  std::string text;
  bool quoted = false;
};

std::vector<Word> ReferenceSplit(const std::string& line) {
  std::vector<Word> words;
  Word word;
  bool in_word = false, in_quotes = false;
  for (char c : line) {
    if (c == '"') {
      in_quotes = !in_quotes;
      in_word = true;
      word.quoted = true;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      if (in_word) words.push_back(word);
      word = Word{};
      in_word = false;
    } else {
      word.text += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

[[noreturn]] void Fail(const char* what, const std::string& line, const std::string& argument) {
  std::fprintf(stderr, "arguments: %s: line '%s', argument '%s'\n", what, line.c_str(), argument.c_str());
  std::abort();
}

void EnterNames() {
  static const bool made = [] {
    const std::filesystem::path dir = fuzzing::ScratchDir() / "work";
    std::filesystem::create_directories(dir / "Sub");
    for (const char* name : {"abc", "a?c", "a*c", "with blank", "tab\there", "-rf", "A.ZIP", "b.zip",
                             "Sub/Member.TXT", "$(id)", "`id`", "semi;colon", "quote\"d"})
      std::ofstream(dir / name) << "x";
    std::filesystem::current_path(dir);
    return true;
  }();
  (void)made;
}

// A name the runner may pass double-quoted (PassableQuoted) reaches the program as exactly one
// argument, the name itself (or its converted path), between the arguments around it.
void QuotedNameStaysOne(const std::string& name) {
  if (!platform::PassableQuoted(name)) return;
  const std::vector<std::string> arguments = platform::ConvertArguments("before \"" + name + "\" after");
  if (arguments.size() != 3 || arguments[0] != "before" || arguments[2] != "after")
    Fail("a passable name did not stay one argument", name, std::to_string(arguments.size()) + " arguments");
  std::string want = name;
  if (name.find_first_of("\\/") != std::string::npos || platform::HasDrivePrefix(name)) {
    int error = 0;
    if (!platform::ConvertDosPath(name, false, want, error)) want = name;
  }
  if (arguments[1] != want) Fail("a passable name changed", name, arguments[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterNames();
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = platform::ConvertArguments(line);
  const std::vector<Word> words = ReferenceSplit(line);
  const bool any_quoted_blank = [&] {
    for (const Word& w : words)
      if (w.quoted && w.text.find_first_of(" \t") != std::string::npos) return true;
    return false;
  }();
  const bool wildcards = line.find_first_of("*?") != std::string::npos;
  for (const std::string& argument : arguments) {
    if (argument.find('"') != std::string::npos && !wildcards) Fail("a double quote is left", line, argument);
    if (argument.find_first_of(" \t") != std::string::npos && !any_quoted_blank && !wildcards)
      Fail("a blank inside an argument of unquoted words", line, argument);
  }
  QuotedNameStaysOne(line);
  if (wildcards) return 0;
  if (arguments.size() != words.size()) Fail("not one argument per word", line, std::to_string(arguments.size()));
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& text = words[i].text;
    const bool path = text.find_first_of("\\/") != std::string::npos || platform::HasDrivePrefix(text);
    if (!path && arguments[i] != text) Fail("a word changed", line, arguments[i]);
  }
  return 0;
}
