#pragma once
// Neighbouring live-transcription chunks share a stretch of audio, so the
// words spoken there come back at the end of one chunk's text and again at
// the start of the next. Merging drops that repeat.
//
//   merge_overlapping_text("We hope that it works well.", "It works well. The project", 15)
//       -> {"We hope that it works well. The project", 3}
#include <cstddef>
#include <string>

namespace tellwise {

struct OverlapMerge {
    std::string text;               // the transcript with the new text merged on
    std::size_t dropped_words = 0;  // leading words of the new text found repeated
};

// Drops the longest run of leading words of `new_text` (at most
// `max_overlap_words`) that equals the same number of trailing words of
// `transcript`, comparing words without case and punctuation ("Well." and
// "well" are alike); appends what is left with one space between. A blank
// remainder leaves the transcript as it was.
OverlapMerge merge_overlapping_text(const std::string& transcript, const std::string& new_text,
                                    std::size_t max_overlap_words);

}  // namespace tellwise
