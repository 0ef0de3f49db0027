// Writes the native command table out for the web UI: `--json FILE` writes it
// as JSON, `--ts FILE` writes the typed command map, `--check FILE` fails when
// FILE is not what `--ts` would write.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "app/command_table.hpp"

namespace {

std::string typescript_map() {
  const nlohmann::json table = tolvane::describe_commands(tolvane::command_table());
  std::ostringstream out;
  out << "// Generated from the native command table: `cmake --build build/main --target "
         "command_map_ts`.\n"
         "// Do not edit; a native test fails when this file and the table differ.\n\n"
         "export const COMMAND_TABLE = {\n";
  for (const auto& command : table) {
    out << "  " << command["name"].get<std::string>() << ": { args: {";
    bool first = true;
    for (const auto& arg : command["args"]) {
      out << (first ? " " : ", ") << arg["key"].get<std::string>() << ": '"
          << arg["kind"].get<std::string>() << "'";
      first = false;
    }
    out << (first ? "" : " ") << "}, mode: '" << command["mode"].get<std::string>()
        << "', available: " << (command["available"].get<bool>() ? "true" : "false") << " },\n";
  }
  out << "} as const\n\n"
         "export type CommandName = keyof typeof COMMAND_TABLE\n"
         "export type ArgKind = 'text' | 'bool' | 'json' | 'optText' | 'optBool' | 'optU32' | "
         "'optJson'\n\n"
         "interface KindTypes {\n"
         "  text: string\n"
         "  bool: boolean\n"
         "  json: unknown\n"
         "  optText: string | null\n"
         "  optBool: boolean | null\n"
         "  optU32: number | null\n"
         "  optJson: unknown\n"
         "}\n\n"
         "type Specs<N extends CommandName> = (typeof COMMAND_TABLE)[N]['args']\n"
         "type RequiredKeys<S> = { [K in keyof S]: S[K] extends 'text' | 'bool' | 'json' ? K : "
         "never }[keyof S]\n\n"
         "/** The argument object a command takes: required kinds required, optional ones "
         "optional. */\n"
         "export type CommandArgs<N extends CommandName> = {\n"
         "  [K in RequiredKeys<Specs<N>>]: KindTypes[Specs<N>[K] & ArgKind]\n"
         "} & {\n"
         "  [K in Exclude<keyof Specs<N>, RequiredKeys<Specs<N>>>]?: KindTypes[Specs<N>[K] & "
         "ArgKind]\n"
         "}\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--json" && argc == 3) {
    std::ofstream(argv[2], std::ios::binary)
        << tolvane::describe_commands(tolvane::command_table()).dump(2) << "\n";
    return 0;
  }
  if ((mode == "--ts" || mode == "--check") && argc == 3) {
    const std::string expected = typescript_map();
    if (mode == "--ts") {
      std::ofstream(argv[2], std::ios::binary) << expected;
      return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string actual((std::istreambuf_iterator<char>(in)), {});
    if (actual == expected) return 0;
    std::cerr << argv[2]
              << " is not the command table; run `cmake --build build/main --target "
                 "command_map_ts`\n";
    return 1;
  }
  std::cerr << "usage: command_map --json FILE | --ts FILE | --check FILE\n";
  return 2;
}
