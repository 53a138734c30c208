/*
 * Transcodes a baseline JPEG to progressive at the coefficient level. libjpeg reads the source's
 * DCT coefficients and APP1 markers. The destination copies the critical parameters and gets
 * either libjpeg's standard progression or a hand-made scan list. The coefficients and saved
 * markers are then written to it.
 */
#include "ProgressiveJpeg.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace lumenforge::testing {

bool writeProgressiveCopy(const std::string& from, const std::string& to, bool refined) {
    // The unique_ptr deleters close both files on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(from.c_str(), "rb"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(to.c_str(), "wb"), std::fclose);
    if (!in || !out)
        return false;
    jpeg_decompress_struct src;
    jpeg_error_mgr srcErr;
    src.err = jpeg_std_error(&srcErr);
    jpeg_create_decompress(&src);
    jpeg_stdio_src(&src, in.get());
    // Keeps APP1 markers up to 0xFFFF bytes long so they can be written out again.
    jpeg_save_markers(&src, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    jpeg_compress_struct dst;
    jpeg_error_mgr dstErr;
    dst.err = jpeg_std_error(&dstErr);
    jpeg_create_compress(&dst);
    jpeg_stdio_dest(&dst, out.get());
    jpeg_copy_critical_parameters(&src, &dst);
    // The DC of every component whole, then each component's AC band
    // without its lowest bit.
    std::vector<jpeg_scan_info> scans;
    if (refined) {
        jpeg_simple_progression(&dst);
    } else {
        // Zero initialisation gives Ss = Se = 0 and Al = 0, so this scan sends the full DC of all
        // components. Each following scan sends one component's AC band 1..63 at Al = 1, and no
        // refinement scan follows.
        jpeg_scan_info dc{};
        dc.comps_in_scan = src.num_components;
        for (int c = 0; c < src.num_components; ++c)
            dc.component_index[c] = c;
        scans.push_back(dc);
        for (int c = 0; c < src.num_components; ++c) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = 1;
            ac.Se = 63;
            ac.Al = 1;
            scans.push_back(ac);
        }
        // dst keeps only a pointer to scans, which lives until the function returns.
        dst.scan_info = scans.data();
        dst.num_scans = static_cast<int>(scans.size());
    }
    jpeg_write_coefficients(&dst, coefficients);
    // Markers go out after jpeg_write_coefficients and before the scan data is written by
    // jpeg_finish_compress.
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next)
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    // The source is finished only after the destination, since the coefficient arrays written to
    // dst belong to src.
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
    return true;
}

} // namespace lumenforge::testing
