// The camera response file and the StoNits of the merged result.

#include "Message.h"
#include "OutputFile.h"
#include "ResponseSolve.h"

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <fstream>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

namespace lumenforge {

namespace {
constexpr size_t kMaxResponseFileBytes = 1 << 20;
} // namespace

std::istream& readPolynomial(std::istream& in, ResponseCurve& curve) {
    curve.degree = -1;
    int degree = -1;
    if (!(in >> degree) || degree < 0 || degree > kMaxResponseDegree) {
        in.setstate(std::ios::failbit);
        return in;
    }
    curve.degree = degree;
    for (int i = degree; i >= 0; --i) {
        if (!(in >> curve.coef[i]))
            break;
    }
    return in;
}

std::ostream& writePolynomial(std::ostream& out, const ResponseCurve& curve) {
    out << curve.degree;
    for (int i = curve.degree; i >= 0; --i) {
        // %g with 6 significant digits, whatever the stream's locale.
        char text[32];
        const auto result =
            std::to_chars(text, text + sizeof text, curve.coef[i], std::chars_format::general, 6);
        out << ' ' << std::string_view(text, static_cast<size_t>(result.ptr - text));
    }
    out << '\n';
    return out;
}

bool readResponse(HDRBuilder& b, std::istream& in) {
    b.resetSolution(HDR_RESPONSE | HDR_EXPOSURES);
    for (ResponseCurve& curve : b.solution.response)
        readPolynomial(in, curve);
    if (in.fail())
        return false;
    b.done |= HDR_RESPONSE;
    b.request &= ~HDR_RESPONSE;
    return true;
}

bool readResponse(HDRBuilder& b, const std::string& path) {
    // Opened by the output's rules: no other user's link in a shared folder is
    // followed, and a FIFO there is refused rather than waited on.
    const int fd = openDataFile(path);
    if (fd < 0)
        return false;
    // Three curves take a few hundred bytes; anything after them is ignored,
    // so a huge file is read only as far as that.
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxResponseFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return readResponse(b, in);
}

bool responseUsable(const ResponseSolution& solution) {
    for (const ResponseCurve& curve : solution.response) {
        if (curve.degree < 0 || curve.degree > kMaxResponseDegree)
            return false;
        for (int v = 0; v < 256; ++v) {
            const double x = responseX(v);
            if (!(std::fabs(curve(x)) <= FLT_MAX))
                return false;
        }
        if (!(curve(responseX(255)) > 0))
            return false;
    }
    return true;
}

bool writeResponse(HDRBuilder& b, std::ostream& out) {
    if (!solveHDR(b))
        return false;
    for (const ResponseCurve& curve : b.solution.response)
        writePolynomial(out, curve);
    return !out.bad();
}

bool writeResponse(HDRBuilder& b, const std::string& path) {
    if (!solveHDR(b))
        return false;
    // Written as the output image is: whole or not at all, by the same rules
    // for links, and never into a FIFO or device.
    return writeDataFile(
        [&b](const char* at) {
            std::ofstream out(at, std::ios::out | std::ios::trunc);
            if (out) {
                out.imbue(std::locale::classic());
                if (writeResponse(b, out)) {
                    out.close();
                    if (!out.fail())
                        return true;
                }
            }
            LF_REPORTF(kMsgSystem, "%s: cannot write camera response", outputNameFor(at));
            return false;
        },
        path, "camera response");
}

} // namespace lumenforge
