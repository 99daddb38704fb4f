// The cores one run of trellion may keep busy. --threads N caps the whole process: our own
// workers take N from the command's options, and every library pool (the image library's,
// OpenEXR's, the video decoder's, the scaler's and the encoder's) takes it from here.
#pragma once

namespace trellion {

// Sets the cap for the libraries; 0 (no --threads) leaves each library its own default.
// Called once, before any file is read or written.
void set_thread_limit(int threads);

// The cap given, 0 without one.
int thread_limit();

// Threads for a video encoder: the cap when one was given, otherwise a fixed count. Encoders
// lay their work out by their thread count, so their bytes follow this number and nothing
// else: the command decides it, never the machine.
int encoder_threads();

}  // namespace trellion
