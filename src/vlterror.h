#ifndef VELTRIS_VLTERROR_H
#define VELTRIS_VLTERROR_H

// The one way a failure is reported (vltFail), and the one place it becomes
// an R error (vltBoundary).

#include <cstring>
#include <new>

#include <R.h>
#include <Rinternals.h>

// How the calculators, the kernels and the helpers of this unit report a
// failure, on any thread: they throw a VltError holding the message. None of
// them raises an R error, which would jump over C++ frames and which a worker
// thread may not raise at all. Each entry point turns a VltError into the R
// error with the same message in one place, its vltBoundary; the worker pool
// hands a worker's VltError to R's thread first.
class VltError {
public:
    explicit VltError(const char* msg);
    char message[512];
};

// Throws a VltError whose message is `format` filled in as by printf.
[[noreturn]] void vltFail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The boundary of an entry point: returns what `body` returns; a VltError
// leaving it becomes the R error with its message, a std::bad_alloc the R
// error "cannot allocate memory", anything else a generic R error. The R error is raised once the exception
// is gone, outside every handler. R errors raised inside `body` pass through
// unchanged; `body` keeps every object it makes in R handles, so nothing has
// to be unwound.
template <class Body>
inline auto vltBoundary(Body body) -> decltype(body()) {
    char message[sizeof(VltError::message)];
    try {
        return body();
    } catch (const VltError& e) {
        std::memcpy(message, e.message, sizeof(message));
    } catch (const std::bad_alloc&) {
        std::strcpy(message, "cannot allocate memory");
    } catch (...) {
        // Nothing else is thrown on purpose; an exception that left the
        // .Call would end the R process.
        std::strcpy(message, "unexpected failure in the compiled code");
    }
    Rf_error("%s", message);
}

#endif
