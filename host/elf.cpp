// Reading the dynamic symbol table of a module's shared object, to find its
// start routine by name.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core_state.h"

namespace host::core {
namespace {

// Copy a record of the file at an offset; false when it does not fit.
template <class Record>
bool readAt(const std::vector<char>& file, uint64_t offset, Record& record) {
  if (offset > file.size() || file.size() - offset < sizeof record) return false;
  std::memcpy(&record, file.data() + offset, sizeof record);
  return true;
}

// True for a symbol another object can call: a defined function of global
// or weak binding and default or protected visibility.
bool isExportedFunction(const Elf64_Sym& symbol) {
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  const unsigned binding = ELF64_ST_BIND(symbol.st_info);
  const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
  return (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF &&
         (binding == STB_GLOBAL || binding == STB_WEAK) &&
         (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

}  // namespace

// List the exported functions of an ELF shared object whose names begin
// with prefix.
std::vector<std::string> exportedFunctions(const std::string& path, std::string_view prefix) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StartupError(path + ": cannot read the module file");
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  const auto notModule = [&](const char* what) {
    return StartupError(path + ": not a module: " + what);
  };

  Elf64_Ehdr header;
  if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    throw notModule("no ELF header");
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64) throw notModule("not a 64-bit object");
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) throw notModule("not a little-endian object");
  if (header.e_shentsize != sizeof(Elf64_Shdr)) throw notModule("no section table");

  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!readAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
      throw notModule("the section table runs past the end of the file");
    }
  }

  std::vector<std::string> names;
  bool found = false;
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_DYNSYM) continue;
    found = true;
    if (table.sh_link >= sections.size()) throw notModule("a symbol table without names");
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (strings.sh_offset > file.size() || file.size() - strings.sh_offset < strings.sh_size) {
      throw notModule("the symbol names run past the end of the file");
    }
    const std::string_view text(file.data() + strings.sh_offset, strings.sh_size);
    const uint64_t entry = table.sh_entsize ? table.sh_entsize : sizeof(Elf64_Sym);
    for (uint64_t offset = 0; offset + entry <= table.sh_size; offset += entry) {
      Elf64_Sym symbol;
      if (!readAt(file, table.sh_offset + offset, symbol)) {
        throw notModule("the symbol table runs past the end of the file");
      }
      if (!isExportedFunction(symbol) || symbol.st_name >= text.size()) continue;
      const std::string_view rest = text.substr(symbol.st_name);
      const std::string_view name = rest.substr(0, rest.find('\0'));
      if (name.starts_with(prefix)) names.emplace_back(name);
    }
  }
  if (!found) throw notModule("no dynamic symbol table");
  return names;
}

}  // namespace host::core
