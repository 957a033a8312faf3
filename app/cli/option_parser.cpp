/*
 * Turns the words after a command's name into named values and operands, and renders help from the
 * same option table. ParseCommandLine builds getopt_long's tables from the CommandSpec, walks the
 * words while storing values and noting the first fault, and settles the outcome last. getopt_long
 * keeps its position in globals, so a parse resets them first and two parses must not overlap.
 */
#include "app/cli/option_parser.h"

#include <getopt.h>

#include <cstring>
#include <set>
#include <sstream>

namespace sorbek::cli {

namespace {

// Lies above every one-byte character code, so a code returned by getopt_long tells a long option
// from a letter, and subtracting it gives the index in spec.options.
constexpr int kFirstLongCode = 1000;

const OptionSpec* FindOption(const CommandSpec& spec, const std::string& name) {
  for (const OptionSpec& o : spec.options)
    if (o.name == name) return &o;
  return nullptr;
}

// "--name=value" -> "--name"
std::string OptionWord(const char* word) {
  std::string w = word;
  const size_t eq = w.find('=');
  return eq == std::string::npos ? w : w.substr(0, eq);
}

// Assumes the caller has already moved the first line to column `indent`; later lines are indented
// here. With indent 26 and width 78 a line holds up to 52 characters. A longer word is not split,
// and runs of blanks or line breaks in the text become one space.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
  std::istringstream in(text);
  std::string word, out, line;
  while (in >> word) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

}  // namespace

std::string UsageLine(const CommandSpec& spec) {
  std::string line = "usage: sorbek-cli " + spec.name;
  if (!spec.operands.empty()) line += " " + spec.operands;
  if (!spec.options.empty()) line += " [options]";
  return line;
}

std::string CommandHelp(const CommandSpec& spec) {
  std::string out = UsageLine(spec) + "\n";
  if (!spec.description.empty()) out += "\n" + spec.description + "\n";
  out += "\nOptions:\n";
  constexpr size_t kColumn = 26;
  auto add = [&out](std::string left, const std::string& help) {
    left = "  " + left;
    // At least two spaces must separate the columns: "  -h, --help" is 12 characters and gets 14
    // spaces, while a left part over 24 characters puts its help on the next line.
    if (left.size() + 2 > kColumn)
      out += left + "\n" + std::string(kColumn, ' ');
    else
      out += left + std::string(kColumn - left.size(), ' ');
    out += Wrap(help, kColumn, 78) + "\n";
  };
  for (const OptionSpec& o : spec.options) {
    std::string left;
    for (char c : o.short_names) left += std::string("-") + c + ", ";
    left += "--" + o.name;
    if (o.kind != OptionKind::kFlag) left += " " + o.value_name;
    add(left, o.help + (o.kind == OptionKind::kList ? " (may be given more than once)" : ""));
  }
  add("-h, --help", "show this help and exit");
  return out;
}

ParseResult ParseCommandLine(const CommandSpec& spec, int argc, char** argv, int first) {
  ParseResult result;
  std::vector<option> table;
  for (size_t i = 0; i < spec.options.size(); ++i) {
    const OptionSpec& o = spec.options[i];
    // The table borrows the name pointers from spec. The code of entry i is 1000 + i, so the third
    // option returns 1002.
    table.push_back({o.name.c_str(), o.kind == OptionKind::kFlag ? no_argument : required_argument,
                     nullptr, kFirstLongCode + static_cast<int>(i)});
  }
  table.push_back({"help", no_argument, nullptr, 'h'});
  table.push_back({nullptr, 0, nullptr, 0});
  // A letter followed by ':' takes a value; the leading "-:" must stay in front, as getopt_long
  // reads it as mode flags.
  std::string short_options = "-:h";
  for (const OptionSpec& o : spec.options) {
    for (char c : o.short_names) {
      short_options += c;
      if (o.kind != OptionKind::kFlag) short_options += ':';
    }
  }
  // The option a one-letter form stands for, or -1.
  auto short_index = [&spec](int c) {
    // The range check keeps a long option's code from being cut to a char: 1000 would become 0xE8
    // and could match a letter by chance.
    for (size_t i = 0; i < spec.options.size(); ++i)
      if (c > 0 && c < 256 && spec.options[i].short_names.find(char(c)) != std::string::npos)
        return static_cast<int>(i);
    return -1;
  };

  // getopt_long reorders the words it is given, so it works on a copy.
  std::string program = "sorbek-cli";
  std::vector<char*> words{program.data()};
  for (int i = first; i < argc; ++i) words.push_back(argv[i]);
  const int count = static_cast<int>(words.size());
  words.push_back(nullptr);

  bool help = false;
  std::string error;
  // Keeps the first fault and drops later ones, so parsing can go on after an error and still find
  // a request for help.
  auto fail = [&error](const std::string& text) {
    if (error.empty()) error = text;
  };
  // Holds long names, so a single-valued option given once by letter and once by name still counts
  // as given twice.
  std::set<std::string> seen;
  optind = 0;  // start afresh (GNU)
  opterr = 0;
  int index = -1;
  int c;
  // "-" hands over operands in place, whatever POSIXLY_CORRECT says; ":" reports a missing
  // value apart from an unknown option.
  while ((c = getopt_long(count, words.data(), short_options.c_str(), table.data(), &index)) != -1) {
    const char* word = words[optind - 1];
    // Code 1 is getopt_long's mark for an operand, a result of the leading "-" in short_options.
    if (c == 1) {
      result.args.positional.push_back(optarg);
    } else if (c == 'h') {
      help = true;
    } else if (c == ':') {
      // optopt holds the letter of a short option. For a long one it is 1000 or more, or 0 when
      // the name is unknown, and the name is then cut out of the word itself.
      const std::string name = optopt > 0 && optopt < kFirstLongCode
                                   ? std::string("-") + char(optopt)
                                   : OptionWord(word);
      const OptionSpec* o = FindOption(spec, name.substr(2));
      fail("option " + name + " needs a value" + (o ? " (" + o->value_name + ")" : ""));
    } else if (c == '?') {
      const std::string name = optopt > 0 && optopt < kFirstLongCode
                                   ? std::string("-") + char(optopt)
                                   : OptionWord(word);
      const OptionSpec* o = name.size() > 2 ? FindOption(spec, name.substr(2)) : nullptr;
      // The word being longer than the name means "=value" was attached to a known flag, which
      // getopt_long reports with the same '?' as an unknown option.
      if (o && o->kind == OptionKind::kFlag && name.size() < std::strlen(word))
        fail("option " + name + " takes no value");
      else
        fail("unknown option '" + name + "'");
    } else if (short_index(c) >= 0) {
      const OptionSpec& o = spec.options[short_index(c)];
      const std::string value = optarg ? optarg : "";
      if (o.kind == OptionKind::kValue && !seen.insert(o.name).second)
        fail("option --" + o.name + " given more than once");
      std::string why;
      if (o.kind != OptionKind::kFlag && o.check && !o.check(value, &why))
        fail("--" + o.name + " " + why);
      result.args.Set(o.name, value);
    } else if (c >= kFirstLongCode) {
      const OptionSpec& o = spec.options[c - kFirstLongCode];
      // The word of the option itself: the one before its value when that came apart.
      if (o.kind != OptionKind::kFlag && optarg == words[optind - 1]) word = words[optind - 2];
      const std::string given = OptionWord(word);
      // getopt_long accepts unique abbreviations, so "--mi" would pass for "--min"; comparing the
      // typed word with the full name turns that into an error, and the value is not stored.
      if (given != "--" + o.name) {
        fail("unknown option '" + given + "' (did you mean --" + o.name + "?)");
        continue;
      }
      const std::string value = optarg ? optarg : "";
      // An option that needs a value swallows the next word, so in "--machine --help" the request
      // for help arrives here as the value.
      if (value == "--help" || value == "-h") {
        help = true;
        continue;
      }
      if (o.kind == OptionKind::kValue && !seen.insert(o.name).second)
        fail("option --" + o.name + " given more than once");
      std::string why;
      if (o.kind != OptionKind::kFlag && o.check && !o.check(value, &why))
        fail("--" + o.name + " " + why);
      result.args.Set(o.name, value);
    }
  }
  // Words after "--" are left unread by the loop and follow the operands already collected, even
  // when they begin with a dash.
  for (int i = optind; i < count; ++i) result.args.positional.push_back(words[i]);

  // Comes before the checks below, so help is given even when operands are missing or another word
  // was wrong.
  if (help) {
    result.outcome = ParseOutcome::kHelp;
    return result;
  }
  for (const auto& [a, b] : spec.exclusive)
    if (result.args.Has(a) && result.args.Has(b))
      fail("--" + a + " and --" + b + " exclude each other");
  const size_t operands = result.args.positional.size();
  if (operands > spec.max_operands)
    fail("unexpected operand '" + result.args.positional[spec.max_operands] + "'");
  else if (operands < spec.min_operands)
    fail(spec.operands + " is missing; " + UsageLine(spec));
  if (!error.empty()) {
    result.error = spec.name + ": " + error;
    return result;
  }
  result.outcome = ParseOutcome::kRun;
  return result;
}

}  // namespace sorbek::cli
