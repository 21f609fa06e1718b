// Windows builds: Qt's regular expressions without PCRE2's JIT. With MinGW, the JIT stack
// Qt keeps per thread is freed at the thread's end after its storage is gone: a worker that
// had matched an expression crashed as it ended (in pcre2_jit_stack_free_16, seen under
// Wine), so its finished signal never came and the headless program never exited. Set
// before main(), before any expression is matched; the interpreter is fast enough for the
// few short texts the tool matches.
#include <QByteArray>
#include <QtGlobal>

namespace {
[[maybe_unused]] const bool jit_off = qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
}
