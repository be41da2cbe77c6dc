// What each built module offers the dynamic linker, read from its own dynamic symbol table as
// the host's loader sees it. A host that loads several plug-ins binds every exported symbol
// across modules: a library template exported by one (a weak std::vector member, say) would
// serve another module's calls, or another module's copy would serve this one's. So each module
// exports its format's entry points and nothing else.

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifndef QUORVEL_CLAP_BINARY
 #error "QUORVEL_CLAP_BINARY must name the built Quorvel.clap"
#endif

namespace
{
// The names of the symbols the file defines and exports (global, weak or unique, and not
// hidden), from its .dynsym section. Empty when the file is not a 64-bit ELF object.
std::set<std::string> exportedSymbolsOf (const char* path)
{
    std::ifstream file (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    const auto fits = [&] (std::size_t offset, std::size_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    const auto read = [&] (auto& into, std::size_t offset) {
        if (! fits (offset, sizeof (into)))
            return false;
        std::memcpy (&into, bytes.data() + offset, sizeof (into));
        return true;
    };

    std::set<std::string> names;
    Elf64_Ehdr header {};
    if (! read (header, 0) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;

    std::vector<Elf64_Shdr> sections (header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (! read (sections[i], header.e_shoff + i * sizeof (Elf64_Shdr)))
            return names;

    for (const auto& section : sections)
    {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;

        const auto& strings = sections[section.sh_link];
        for (std::size_t offset = sizeof (Elf64_Sym); offset + sizeof (Elf64_Sym) <= section.sh_size; offset += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol {};
            if (! read (symbol, section.sh_offset + offset) || symbol.st_shndx == SHN_UNDEF)
                continue;
            const auto binding = ELF64_ST_BIND (symbol.st_info);
            if ((binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) || ELF64_ST_VISIBILITY (symbol.st_other) != STV_DEFAULT)
                continue;
            if (symbol.st_name >= strings.sh_size || ! fits (strings.sh_offset + symbol.st_name, 1))
                continue;

            const auto* name = bytes.data() + strings.sh_offset + symbol.st_name;
            names.insert (std::string (name, strnlen (name, bytes.size() - (strings.sh_offset + symbol.st_name))));
        }
    }
    return names;
}

// Whether the file has a thread-local storage segment (PT_TLS). False too when it is no 64-bit
// ELF object.
bool hasThreadLocalStorage (const char* path)
{
    std::ifstream file (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    Elf64_Ehdr header {};
    if (bytes.size() < sizeof (header))
        return false;
    std::memcpy (&header, bytes.data(), sizeof (header));
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;

    for (std::size_t i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment {};
        const auto offset = header.e_phoff + i * sizeof (Elf64_Phdr);
        if (offset > bytes.size() || sizeof (segment) > bytes.size() - offset)
            return false;
        std::memcpy (&segment, bytes.data() + offset, sizeof (segment));
        if (segment.p_type == PT_TLS)
            return true;
    }
    return false;
}

std::string listed (const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += "  " + name + "\n";
    return text;
}
} // namespace

TEST (ModuleExports, EachModuleExportsItsEntryPointsAndNothingElse)
{
    const struct
    {
        const char* binary;
        std::set<std::string> entryPoints;
    } rows[] = {
        { QUORVEL_VST3_BINARY, { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { QUORVEL_CLAP_BINARY, { "clap_entry" } },
    };

    for (const auto& row : rows)
    {
        const auto exported = exportedSymbolsOf (row.binary);
        EXPECT_EQ (exported, row.entryPoints) << row.binary << " exports\n" << listed (exported);
    }
}

// A thread_local in a module the host loads at run time gets its storage from the C library on
// each thread's first use of it: an allocation inside the first block of a new audio thread,
// and, under LeakSanitizer, a dynamic TLS block it cannot always account for. Neither module
// has one.
TEST (ModuleExports, NeitherModuleHasThreadLocalStorage)
{
    for (const auto* binary : { QUORVEL_VST3_BINARY, QUORVEL_CLAP_BINARY })
        EXPECT_FALSE (hasThreadLocalStorage (binary)) << binary;
}
