// libxlsxwriter packages a workbook at zlib's default level and has no
// setting for another: for a workbook of a million cells that deflate is
// about a third of the whole roll-up's time. While a FastPackage lives on a
// thread, the package step of a workbook closed on that thread deflates at
// zlib's fastest level instead: the same package, members, cells, formats
// and settings, a valid deflate stream any reader opens, in about a fifth
// more bytes. Every other workbook keeps the library's level.
//
// The level is passed where libxlsxwriter hands it to its zip writer,
// minizip's zipOpenNewFileInZip4_64 (the only caller of it in the program):
// in the Windows build, where both are linked statically, by the linker's
// --wrap of that function (CMakeLists.txt); natively, where they are
// Debian's shared libraries, by defining it in the program, which the
// dynamic linker prefers, and calling minizip's own behind it.
#pragma once

namespace kolvari {

class FastPackage {
public:
    FastPackage();
    ~FastPackage();
    FastPackage(const FastPackage&) = delete;
    FastPackage& operator=(const FastPackage&) = delete;
};

}  // namespace kolvari
