// The plan of a farm job: its render checked as a local render's is, its frames and files
// found, and the options its tasks and its encode are given, before anything is queued.
#pragma once

#include "host/farm/farm.h"
#include "host/render/render_plan.h"

#include <string>
#include <utility>
#include <vector>

namespace trellion::farm {

// The frames of a clip output, rendered without loss (16-bit PNG where the render is deep)
// before the encode job makes the clip of them.
constexpr const char* kClipFrames = "frames/frame.%06d.png";

std::string absolute(const std::string& path);

// A name or value that goes into a job script or the manifest: a control character there (a
// newline above all) would end its line and start a command of its own on every node. UsageError.
void check_job_text(const std::string& name, const std::string& value);

// What a farm job renders: its ends and options checked as a local render checks them, INPUT
// and OUTPUT made absolute for the nodes. The frames are not yet known.
RenderJob plan_job(const Plugin& plugin, const SubmitOptions& o);

// The frames of the job, and its inputs checked as the tasks will find them.
std::vector<FileId> plan_job_inputs(RenderJob& job);

// The job's outputs checked as the tasks will find them (the folder of frames made, unless a dry run).
void check_job_outputs(const RenderJob& job, const SubmitOptions& o, const std::vector<FileId>& inputs);

// Options as "--name" and value, in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The options of every task's render, the look written out value by value.
Fields task_options(const Plugin& plugin, const RenderJob& job, const SubmitOptions& o);

// The encode job's own options, for a clip OUTPUT.
Fields encode_options(const RenderJob& job, const SubmitOptions& o);

// What a job is made of besides its render: where it is kept and what its tasks run.
struct JobPlace {
    std::string dir;          // the job folder
    std::string trellion;     // this program, as the nodes run it
    std::string module;       // the plug-in's path
    std::string task_output;  // what the tasks write
};
JobPlace job_place(const Plugin& plugin, const RenderJob& job, const SubmitOptions& o);

// Everything that reaches a job script or the manifest, checked before anything is written.
void check_job_texts(const RenderJob& job, const JobPlace& place, const Fields& options, const Fields& encoding,
    const SchedulerSettings& s);

}  // namespace trellion::farm
