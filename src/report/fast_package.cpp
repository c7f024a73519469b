#include "report/fast_package.h"

#ifdef _WIN32
#include <xlsxwriter/third_party/zip.h>
#else
#include <dlfcn.h>
#include <minizip/zip.h>
#endif

namespace kolvari {
namespace {

// How many FastPackage live on this thread. A plain int: a thread_local with
// a destructor is what the Windows build cannot be trusted with.
thread_local int t_fast = 0;

int level_for_this_thread(int asked) { return t_fast > 0 ? Z_BEST_SPEED : asked; }

}  // namespace

FastPackage::FastPackage() { ++t_fast; }
FastPackage::~FastPackage() { --t_fast; }

}  // namespace kolvari

// Only the level changes; every other argument is passed on as given.
#define KOLVARI_ZIP_OPEN_PARAMETERS                                                                                \
    zipFile file, const char* filename, const zip_fileinfo* zipfi, const void* extrafield_local,                   \
        uInt size_extrafield_local, const void* extrafield_global, uInt size_extrafield_global, const char* comment, \
        int method, int level, int raw, int windowBits, int memLevel, int strategy, const char* password,            \
        uLong crcForCrypting, uLong versionMadeBy, uLong flagBase, int zip64
#define KOLVARI_ZIP_OPEN_ARGUMENTS                                                                                 \
    file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global, size_extrafield_global,     \
        comment, method, kolvari::level_for_this_thread(level), raw, windowBits, memLevel, strategy, password,     \
        crcForCrypting, versionMadeBy, flagBase, zip64

#ifdef _WIN32

extern "C" int __real_zipOpenNewFileInZip4_64(KOLVARI_ZIP_OPEN_PARAMETERS);
extern "C" int __wrap_zipOpenNewFileInZip4_64(KOLVARI_ZIP_OPEN_PARAMETERS) {
    return __real_zipOpenNewFileInZip4_64(KOLVARI_ZIP_OPEN_ARGUMENTS);
}

#else

extern "C" int zipOpenNewFileInZip4_64(KOLVARI_ZIP_OPEN_PARAMETERS) {
    using Open = int (*)(KOLVARI_ZIP_OPEN_PARAMETERS);
    // minizip's own, the next definition after the program's.
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    if (real == nullptr) return ZIP_INTERNALERROR;  // the workbook fails, naming the zip step
    return real(KOLVARI_ZIP_OPEN_ARGUMENTS);
}

#endif
