// One frame of a clip as a still, for the commands that show a single picture (contact-sheet).
#pragma once

#include "host/io/frame.h"

#include <cstdint>
#include <string>

namespace trellion {

// Frame `number` (counted from 0, in presentation order) of the clip at path: the decoder's
// picture converted to the plug-in's pixels with the clip's own matrix and range, exactly as
// `trellion render` reads it. Missing frames and unreadable clips are Failures naming the file.
class ClipFrameSource : public FrameSource {
public:
    ClipFrameSource(std::string path, int64_t number);
    int64_t frame_count() const override { return 1; }
    std::string frame_name(int64_t) const override;
    FrameHeader header(int64_t index) override;
    void read(int64_t index, int bits, Frame& frame) override;

private:
    std::string path_;
    int64_t number_;
};

}  // namespace trellion
