// The module tolvane-pdf-merge: the parts of a PDF report put together with qpdf, loaded by the PDF writer
// only when a report is drawn in parts (core/conversion/pdf_merge.h).
#include "core/conversion/pdf_merge.h"
#include "core/message/parallel_work.h"

#include <QtGlobal>

#define POINTERHOLDER_TRANSITION 4 // qpdf: std::shared_ptr only
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace {

// qpdf's output into the job's writer, which keeps a failed write and drops what follows: qpdf's pipelines
// are not to throw, some of them writing on from their destructors.
class JobPipeline : public Pipeline
{
public:
    explicit JobPipeline(const PdfMergeJob& job)
        : Pipeline("PDF report", nullptr)
        , job(job)
    {
    }

    void write(const unsigned char* data, size_t length) override { job.write(data, length); }
    void finish() override {}

private:
    const PdfMergeJob& job;
};

// qpdf tells of what it could not read (memory that ran out among it) as a warning and goes on without it:
// in a document of ours, any is a failure.
void check_warnings(QPDF& document)
{
    if (document.anyWarnings())
        throw std::runtime_error(document.getWarnings().front().what());
}

// The parts' pages in the report's order, one document: the first part's, which takes the others' pages
// (each part keeps its own subsets of the fonts) and keeps its document information. The parts are read
// where they lie as the pages are written, not copied.
void merge(const PdfMergeJob& job, std::vector<std::unique_ptr<QPDF>>& sources)
{
    sources.resize(job.parts.size());
    std::vector<std::vector<QPDFObjectHandle>> pages(job.parts.size());
    // Read side by side, each part being a document of its own.
    run_each(job.parts.size(), [&](size_t part) {
        auto source = std::make_unique<QPDF>();
        source->setAttemptRecovery(false);
        source->setSuppressWarnings(true);
        source->processMemoryFile("PDF report part", job.parts[part].data, job.parts[part].size);
        source->pushInheritedAttributesToPage();
        pages[part] = source->getAllPages();
        check_warnings(*source);
        sources[part] = std::move(source);
    });
    QPDF& merged = *sources.front();
    QPDFObjectHandle tree = merged.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (const auto& [part, index] : job.pages) {
        if (part >= pages.size() || index >= pages[part].size())
            throw std::runtime_error("a part lacks a page");
        QPDFObjectHandle object = part == 0 ? pages[part][index] : merged.copyForeignObject(pages[part][index]);
        object.replaceKey("/Parent", tree);
        kids.appendItem(object);
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(qint64(job.pages.size())));
    merged.updateAllPagesCache();
    JobPipeline pipeline(job);
    QPDFWriter writer(merged);
    writer.setOutputPipeline(&pipeline);
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setSuppressOriginalObjectIDs(true);
    writer.write();
    for (const std::unique_ptr<QPDF>& source : sources)
        check_warnings(*source);
}

} // namespace

extern "C" {

Q_DECL_EXPORT void tolvane_merge_pdf_parts(const PdfMergeJob& job)
{
    // The parts' documents, let go of side by side once the report is written.
    std::vector<std::unique_ptr<QPDF>> sources;
    struct Release
    {
        std::vector<std::unique_ptr<QPDF>>& sources;
        ~Release()
        {
            run_each(sources.size(), [this](size_t part) { sources[part].reset(); });
        }
    } release{sources};
    merge(job, sources);
    if (job.written)
        job.written();
}

} // extern "C"

static_assert(std::is_same_v<decltype(&tolvane_merge_pdf_parts), MergePdfParts>);
