/*
 * Turns ranges of frames into a queued array job, one task per range, and queues the encode job
 * that follows it. The manifest is saved around each step, so the job folder records what was
 * asked and which ids the scheduler gave.
 */
#include "host/farm/job_queue.h"

#include "host/farm/job_scripts.h"

#include "host/io/safe_output.h"
#include "host/text/shell_words.h"

#include <cstdio>
#include <iostream>

namespace trellion::farm {
namespace {

void print_dry_run(const Scheduler& scheduler, const Manifest& m, const std::string& script, const std::string& text,
    const Submission& array, bool encode)
{
    std::cout << "# " << script << "\n"
              << text << "\n# queued with\n"
              << shell_words(scheduler.submit_command(array)) << "\n";
    if (encode) {
        // Nothing is queued in a dry run, so a placeholder stands where the array's id would be.
        const Submission enc = encode_submission(m, "ARRAY_JOB_ID");
        std::cout << "\n# " << enc.script << "\n"
                  << encode_script(scheduler, m) << "\n# queued with\n"
                  << shell_words(scheduler.submit_command(enc)) << "\n";
    }
}

}  // namespace

void queue_ranges(
    const Scheduler& scheduler, Manifest& m, int sub, const std::vector<FrameRange>& ranges, bool encode, bool dry_run)
{
    const std::string tag = std::to_string(sub);
    const std::string script = m.dir() + (sub == 1 ? std::string("/render.sh") : "/resume-" + tag + ".sh");
    const std::string text = render_script(scheduler, m, sub, ranges);
    const Submission array = array_submission(m, script, sub, ranges.size());
    // Returns before any script or manifest is written.
    if (dry_run) {
        print_dry_run(scheduler, m, script, text, array, encode);
        return;
    }
    write_text_output(script, text, true, true);
    m.set("ranges-" + tag, ranges_text(ranges));
    // Saved before the submit, so the ranges are on disk by the time a task can start.
    m.save();
    const std::string id = scheduler.submit(array);
    // Recorded before the encode is queued: if that fails, the array can still be found by its id
    // and cancelled.
    m.set("job-" + tag, id);
    m.save();
    std::cout << "queued " << scheduler.name() << " job " << id << ": " << ranges.size() << " task"
              << (ranges.size() == 1 ? "" : "s") << " (" << ranges_text(ranges) << ")\n";
    if (encode) queue_encode(scheduler, m, id);
}

void queue_encode(const Scheduler& scheduler, Manifest& m, const std::string& after)
{
    // Clears what an earlier encode left, before the new one can run; a file that is not there is
    // no error.
    std::remove((m.dir() + "/tasks/encode.exit").c_str());
    write_text_output(m.dir() + "/encode.sh", encode_script(scheduler, m), true, true);
    const std::string enc = scheduler.submit(encode_submission(m, after));
    m.set("encode-job", enc);
    m.save();
    std::cout << "queued " << scheduler.name() << " job " << enc << ": the encode of " << m.get("output")
              << (after.empty() ? "" : ", after job " + after) << "\n";
}

}  // namespace trellion::farm
