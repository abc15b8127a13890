#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// A PDF report drawn in parts is put together by qpdf, which (with the crypto libraries it brings) is the
// module tolvane-pdf-merge: the PDF writer loads it while the parts are drawn, so that no report waits for it
// to be mapped and a report drawn in one part never maps it (core/conversion/program_modules.h).
struct PdfMergeJob
{
    struct Part
    {
        const char* data;
        size_t size;
    };
    std::vector<Part> parts; // each part's PDF; the first keeps its document information
    // The report's pages in order, each as its part and its index among that part's pages.
    std::vector<std::pair<size_t, size_t>> pages;
    // Takes the merged PDF's bytes in order; does not throw (a failed write is kept by the caller, and what
    // follows is dropped).
    std::function<void(const unsigned char*, size_t)> write;
    // Called once every byte has gone to `write` and the parts have been read without a fault, before the
    // parts' documents are let go of.
    std::function<void()> written;
};

// Puts the parts' pages together as one document, handed to the job's `write`. Throws std::bad_alloc when
// memory runs out and std::runtime_error naming what was wrong with a part (or qpdf's own exceptions).
using MergePdfParts = void (*)(const PdfMergeJob& job);

constexpr const char* PDF_MERGE_MODULE_FILE = "tolvane-pdf-merge.so";
constexpr const char* PDF_MERGE_ENTRY = "tolvane_merge_pdf_parts";
