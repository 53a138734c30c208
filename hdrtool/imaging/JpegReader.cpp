#include "JpegReader.h"

#include "ExifExposure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>

namespace lumenforge {

namespace {

// libjpeg's error manager with where to jump on a fatal error. The manager
// must stay the first member: libjpeg hands back a pointer to it.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int code;
    char text[JMSG_LENGTH_MAX];
};

// Everything one pass over a JPEG stream touches, kept in one plain record
// so that nothing with a destructor lives in the function that calls setjmp.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegError error;
    std::FILE* file; // read through stdio, unless copyFd is set
    int copyFd;      // >= 0: read a baseline copy with pread from here instead
    Image* image;    // null to read only the header, with the APP1 segments kept
    bool mismatch;   // the file no longer has the size and layout it was opened with
};

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
    error->code = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, error->text);
    std::longjmp(error->jump, 1);
}

// Warnings that mean the entropy-coded data is damaged. libjpeg decodes on
// past each of them (grey below a cut, wrong coefficients after a bad code or
// garbage), and one exposure like that spoils the whole merge without any
// sign of it, so each is fatal here.
bool damagedData(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

// libjpeg prints nothing of its own. Warnings about the file's metadata (an
// unknown JFIF revision or Adobe transform, a bad ICC marker) leave the pixels
// sound and are kept quiet.
extern "C" void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    if (damagedData(cinfo->err->msg_code))
        jpegErrorExit(cinfo);
    cinfo->err->num_warnings++;
}

// libjpeg's source reading a baseline copy with pread, at its own offset, so
// that the analysis and the merge may each decode the one file.
struct CopySource {
    jpeg_source_mgr manager; // first: libjpeg hands back a pointer to it
    int fd;
    off_t offset;
    JOCTET buffer[size_t{1} << 16];
};

extern "C" void copySourceInit(j_decompress_ptr) {}

extern "C" boolean copySourceFill(j_decompress_ptr cinfo) {
    CopySource* source = reinterpret_cast<CopySource*>(cinfo->src);
    ssize_t n;
    do {
        n = pread(source->fd, source->buffer, sizeof source->buffer, source->offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0) {
        // As libjpeg's own sources do: warn (fatal here) and end the image.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        n = 2;
    } else {
        source->offset += n;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

extern "C" void copySourceSkip(j_decompress_ptr cinfo, long count) {
    CopySource* source = reinterpret_cast<CopySource*>(cinfo->src);
    if (count <= 0)
        return;
    const size_t skip = static_cast<size_t>(count);
    if (skip <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += skip;
        source->manager.bytes_in_buffer -= skip;
        return;
    }
    source->offset += static_cast<off_t>(skip - source->manager.bytes_in_buffer);
    source->manager.bytes_in_buffer = 0;
}

extern "C" void copySourceTerm(j_decompress_ptr) {}

// Points the decoder at its file or its copy. Must follow
// jpeg_create_decompress; the source is freed with the decoder.
void setSource(JpegJob& job) {
    if (job.copyFd < 0) {
        jpeg_stdio_src(&job.cinfo, job.file);
        return;
    }
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&job.cinfo);
    CopySource* source = static_cast<CopySource*>(
        (*job.cinfo.mem->alloc_large)(common, JPOOL_PERMANENT, sizeof(CopySource)));
    source->fd = job.copyFd;
    source->offset = 0;
    source->manager.next_input_byte = nullptr;
    source->manager.bytes_in_buffer = 0;
    source->manager.init_source = copySourceInit;
    source->manager.fill_input_buffer = copySourceFill;
    source->manager.skip_input_data = copySourceSkip;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = copySourceTerm;
    job.cinfo.src = &source->manager;
}

// Reads the header and, when job.image is set, decodes every row into it.
// False after a libjpeg error (job.error) or a mismatch (job.mismatch).
bool runJpeg(JpegJob& job) {
    if (setjmp(job.error.jump))
        return false;
    jpeg_create_decompress(&job.cinfo);
    setSource(job);
    if (!job.image)
        jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&job.cinfo, TRUE);
    if (!job.image)
        return true;

    Image& image = *job.image;
    const J_COLOR_SPACE space = job.cinfo.jpeg_color_space;
    const int channels = image.type->channels();
    if (job.cinfo.image_width != static_cast<JDIMENSION>(image.width) ||
        job.cinfo.image_height != static_cast<JDIMENSION>(image.height) ||
        (channels == 1 && space != JCS_GRAYSCALE) ||
        (channels == 3 && space != JCS_YCbCr && space != JCS_RGB)) {
        job.mismatch = true;
        return false;
    }
    job.cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Progressive files keep all coefficients; bound that by the image's size.
    job.cinfo.mem->max_memory_to_use = static_cast<long>(2 * static_cast<size_t>(image.rowStride) *
                                                             static_cast<size_t>(image.height) +
                                                         (size_t{64} << 20));
    jpeg_start_decompress(&job.cinfo);
    if (job.cinfo.output_width != static_cast<JDIMENSION>(image.width) ||
        job.cinfo.output_height != static_cast<JDIMENSION>(image.height) ||
        job.cinfo.output_components != channels) {
        job.mismatch = true;
        return false;
    }
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        JSAMPROW row = image.row(static_cast<int>(job.cinfo.output_scanline));
        jpeg_read_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job.cinfo);
    return true;
}

ReadError classOf(int code) {
    switch (code) {
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
    case JWRN_JPEG_EOF:
        return ReadError::Truncated;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
        return ReadError::Memory;
    case JERR_FILE_READ:
        return ReadError::Read;
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
        return ReadError::Unsupported;
    default:
        return ReadError::Format;
    }
}

struct JobDeleter {
    void operator()(JpegJob* job) const {
        jpeg_destroy_decompress(&job->cinfo);
        delete job;
    }
};
using JobPtr = std::unique_ptr<JpegJob, JobDeleter>;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr openFile(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        reportReadError(path, ReadError::Read, "cannot open file");
    return file;
}

JobPtr newJob(std::FILE* file, Image* image) {
    JobPtr job(new JpegJob{});
    job->cinfo.err = jpeg_std_error(&job->error.manager);
    job->error.manager.error_exit = jpegErrorExit;
    job->error.manager.emit_message = jpegEmitMessage;
    job->file = file;
    job->copyFd = -1;
    job->image = image;
    return job;
}

bool reportJobError(const std::string& path, const JpegJob& job) {
    if (job.mismatch)
        reportReadError(path, ReadError::Format, "file changed since it was opened");
    else if (job.file && std::ferror(job.file))
        reportReadError(path, ReadError::Read, "cannot read file");
    else
        reportReadError(path, classOf(job.error.code), job.error.text);
    return false;
}

// Starts decoding a stream as 8-bit RGB. False after a libjpeg error, or with
// job.mismatch when the file is not a baseline colour JPEG of the image's size.
bool startJpegRows(JpegJob& job) {
    if (setjmp(job.error.jump))
        return false;
    jpeg_create_decompress(&job.cinfo);
    setSource(job);
    jpeg_read_header(&job.cinfo, TRUE);
    const J_COLOR_SPACE space = job.cinfo.jpeg_color_space;
    if (job.cinfo.progressive_mode || job.cinfo.buffered_image ||
        job.cinfo.image_width != static_cast<JDIMENSION>(job.image->width) ||
        job.cinfo.image_height != static_cast<JDIMENSION>(job.image->height) ||
        job.cinfo.num_components != 3 || (space != JCS_YCbCr && space != JCS_RGB)) {
        job.mismatch = true;
        return false;
    }
    job.cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&job.cinfo);
    if (job.cinfo.output_width != static_cast<JDIMENSION>(job.image->width) ||
        job.cinfo.output_components != 3) {
        job.mismatch = true;
        return false;
    }
    return true;
}

// Decodes the next count rows into rows. False after a libjpeg error.
bool readJpegRowsInto(JpegJob& job, uint8_t* const* rows, int count) {
    if (setjmp(job.error.jump))
        return false;
    int done = 0;
    while (done < count) {
        JSAMPROW row = rows[done];
        done += static_cast<int>(jpeg_read_scanlines(&job.cinfo, &row, 1));
    }
    return true;
}

// Reads what is left of the stream, so that a damaged end shows as it would
// when the whole image is decoded. False after a libjpeg error.
bool finishJpegRows(JpegJob& job, uint8_t* scratch) {
    if (setjmp(job.error.jump))
        return false;
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        JSAMPROW row = scratch;
        jpeg_read_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job.cinfo);
    return true;
}

// A temporary file without a name in $TMPDIR (or /tmp), gone with its last
// descriptor: nothing is left behind whatever ends the run, and no other
// process can reach it by a name.
FilePtr unnamedTemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir && dir[0] == '/' ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without O_TMPFILE: a private name, removed at once.
        std::string name = folder + "/lumenforge-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return FilePtr(nullptr, std::fclose);
    FilePtr file(fdopen(fd, "w+b"), std::fclose);
    if (!file)
        ::close(fd);
    return file;
}

// Both ends of a transcoding, in one plain record for the same reason as
// JpegJob; both share one error manager.
struct CopyJob {
    jpeg_decompress_struct source;
    jpeg_compress_struct copy;
    JpegError error;
    std::FILE* in;
    std::FILE* out;
    int width;
    int height;
    bool unsuitable; // not a progressive colour JPEG of that size, or unrefined
};

struct CopyJobDeleter {
    void operator()(CopyJob* job) const {
        jpeg_destroy_compress(&job->copy);
        jpeg_destroy_decompress(&job->source);
        delete job;
    }
};

// Coefficients 0 to 9 are those whose unrefined low bits make libjpeg smooth
// a progressive image's blocks as it decodes them.
constexpr int kSmoothedCoefficients = 10;

// Writes job.in's coefficients to job.out as a baseline JPEG. False after a
// libjpeg error or with job.unsuitable.
bool runCopy(CopyJob& job) {
    if (setjmp(job.error.jump))
        return false;
    jpeg_create_decompress(&job.source);
    jpeg_stdio_src(&job.source, job.in);
    jpeg_read_header(&job.source, TRUE);
    const J_COLOR_SPACE space = job.source.jpeg_color_space;
    if (!job.source.progressive_mode || job.source.data_precision != 8 ||
        job.source.image_width != static_cast<JDIMENSION>(job.width) ||
        job.source.image_height != static_cast<JDIMENSION>(job.height) ||
        job.source.num_components != 3 || (space != JCS_YCbCr && space != JCS_RGB)) {
        job.unsuitable = true;
        return false;
    }
    // All coefficients are held at once; bound them as for a whole decode.
    job.source.mem->max_memory_to_use = static_cast<long>(
        6 * static_cast<size_t>(job.width) * static_cast<size_t>(job.height) + (size_t{64} << 20));
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&job.source);
    for (int c = 0; c < job.source.num_components; ++c) {
        for (int k = 0; k < kSmoothedCoefficients; ++k) {
            if (job.source.coef_bits[c][k] != 0) {
                job.unsuitable = true;
                return false;
            }
        }
    }
    jpeg_create_compress(&job.copy);
    jpeg_stdio_dest(&job.copy, job.out);
    jpeg_copy_critical_parameters(&job.source, &job.copy);
    jpeg_write_coefficients(&job.copy, coefficients);
    jpeg_finish_compress(&job.copy);
    jpeg_finish_decompress(&job.source);
    return true;
}

} // namespace

struct JpegBaselineCopy {
    FilePtr file{nullptr, std::fclose};
};

void JpegBaselineCopyDeleter::operator()(JpegBaselineCopy* copy) const {
    delete copy;
}

JpegBaselineCopyPtr makeJpegBaselineCopy(const std::string& path, int width, int height) {
    FilePtr in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in)
        return nullptr;
    JpegBaselineCopyPtr copy(new JpegBaselineCopy);
    {
        // Only the header is read here: most files are not progressive.
        Image size;
        size.width = width;
        size.height = height;
        JobPtr probe = newJob(in.get(), &size);
        if (startJpegRows(*probe) || !probe->mismatch || !probe->cinfo.progressive_mode)
            return nullptr;
    }
    std::rewind(in.get());
    copy->file = unnamedTemporaryFile();
    if (!copy->file)
        return nullptr;
    std::unique_ptr<CopyJob, CopyJobDeleter> job(new CopyJob{});
    job->source.err = jpeg_std_error(&job->error.manager);
    job->copy.err = &job->error.manager;
    job->error.manager.error_exit = jpegErrorExit;
    job->error.manager.emit_message = jpegEmitMessage;
    job->in = in.get();
    job->out = copy->file.get();
    job->width = width;
    job->height = height;
    if (!runCopy(*job) || std::fflush(copy->file.get()) != 0 || std::ferror(copy->file.get()))
        return nullptr;
    return copy;
}

bool readJpegCopyPixels(const JpegBaselineCopy& copy, const std::string& path, Image& image) {
    JobPtr job = newJob(nullptr, &image);
    job->copyFd = fileno(copy.file.get());
    if (!runJpeg(*job))
        return reportJobError(path, *job);
    return true;
}

struct JpegRowStream {
    std::string path;
    FilePtr file{nullptr, std::fclose};
    JobPtr job;
    Image size; // width and height only, no pixels
    int nextRow = 0;
    std::vector<uint8_t> scratch;
};

void JpegRowStreamDeleter::operator()(JpegRowStream* stream) const {
    delete stream;
}

JpegRowStreamPtr openJpegRowStream(const std::string& path, int width, int height,
                                   const JpegBaselineCopy* copy) {
    JpegRowStreamPtr stream(new JpegRowStream);
    stream->path = path;
    stream->size.width = width;
    stream->size.height = height;
    if (copy) {
        stream->job = newJob(nullptr, &stream->size);
        stream->job->copyFd = fileno(copy->file.get());
    } else {
        stream->file = openFile(path);
        if (!stream->file)
            return nullptr;
        stream->job = newJob(stream->file.get(), &stream->size);
    }
    if (!startJpegRows(*stream->job)) {
        if (!stream->job->mismatch)
            reportJobError(path, *stream->job);
        return nullptr;
    }
    stream->scratch.resize(static_cast<size_t>(width) * 3);
    return stream;
}

bool isBaselineJpeg(const std::string& path, int width, int height) {
    FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    Image size;
    size.width = width;
    size.height = height;
    JobPtr job = newJob(file.get(), &size);
    return startJpegRows(*job);
}

bool readJpegRows(JpegRowStream& stream, int first, uint8_t* const* rows, int count) {
    while (stream.nextRow < first) {
        uint8_t* scratch = stream.scratch.data();
        if (!readJpegRowsInto(*stream.job, &scratch, 1))
            return reportJobError(stream.path, *stream.job);
        ++stream.nextRow;
    }
    if (!readJpegRowsInto(*stream.job, rows, count))
        return reportJobError(stream.path, *stream.job);
    stream.nextRow += count;
    return true;
}

bool finishJpegRowStream(JpegRowStream& stream) {
    if (!finishJpegRows(*stream.job, stream.scratch.data()))
        return reportJobError(stream.path, *stream.job);
    return true;
}

bool readJpegHeader(const std::string& path, ImageInfo& info) {
    FilePtr file = openFile(path);
    if (!file)
        return false;
    JobPtr job = newJob(file.get(), nullptr);
    if (!runJpeg(*job))
        return reportJobError(path, *job);

    const jpeg_decompress_struct& cinfo = job->cinfo;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1) {
        info.type = &kPixelGrey8;
    } else if ((cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) &&
               cinfo.num_components == 3) {
        info.type = &kPixelRGB24;
    } else {
        reportReadErrorf(path, ReadError::Unsupported, "colour space %d with %d components",
                         static_cast<int>(cinfo.jpeg_color_space), cinfo.num_components);
        return false;
    }
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.header = ImageHeader();
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1)
            readExifFromApp1(info.header, m->data, m->data_length);
    }
    return true;
}

bool readJpegPixels(const std::string& path, const ImageInfo&, Image& image) {
    FilePtr file = openFile(path);
    if (!file)
        return false;
    JobPtr job = newJob(file.get(), &image);
    if (!runJpeg(*job))
        return reportJobError(path, *job);
    return true;
}

} // namespace lumenforge
