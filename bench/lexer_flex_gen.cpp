// Writes the benchmark's flex scanner: the template lexer_flex.l with one
// rule per keyword of the library's own table in place of its marker line.
//   lexer_flex_gen TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "qo20w32.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: lexer_flex_gen TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::ostringstream out;
  bool replaced = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "KEYWORD RULES") {
      for (const qokpkw &k : qokptbkw) {
        char rule[96];
        std::snprintf(rule, sizeof rule, "\"%s\"%*s{ token(%d); }\n", k.name_qokpkw,
                      20 - k.len_qokpkw, "", k.type_qokpkw);
        out << rule;
      }
      replaced = true;
      continue;
    }
    out << line << '\n';
  }
  if (!replaced) {
    std::cerr << "lexer_flex_gen: no KEYWORD RULES line in " << argv[1] << '\n';
    return 1;
  }
  std::ofstream(argv[2]) << out.str();
  return 0;
}
