// The camera response file and the StoNits of the merged result.

#include "Message.h"
#include "ResponseSolve.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <fstream>
#include <istream>
#include <locale>
#include <ostream>

namespace lumenforge {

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
    std::ifstream in(path);
    if (!in)
        return false;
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
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (out) {
        out.imbue(std::locale::classic());
        if (writeResponse(b, out)) {
            out.close();
            if (!out.fail())
                return true;
        }
    }
    LF_REPORTF(kMsgSystem, "%s: cannot write camera response", path.c_str());
    return false;
}

} // namespace lumenforge
