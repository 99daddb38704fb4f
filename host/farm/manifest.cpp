/*
 * Reads, checks, holds and writes the "key value" lines that describe a farm job, and rebuilds its
 * render and encode commands from them. load() reads the file under a size bound, parse() tests
 * each line by itself against the table of keys and forms, and check() then tests what takes the
 * whole manifest to see. The entries keep the order of the lines while the index maps each key to
 * its position, so the two must change together. save() parses its own text before writing, so
 * what load() would refuse is not written. The getters lean on those checks and answer with empty
 * or zero values instead of errors.
 */
#include "host/farm/manifest.h"

#include "host/errors.h"
#include "host/text/shell_words.h"
#include "host/farm/scheduler.h"
#include "host/io/safe_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace trellion::farm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "manifest";
// Numbered keys ("job-3", "option-12") count from 1; more than this is not a job of ours.
constexpr int kMaxNumber = 99999;

// What a key's value must look like.
enum class Form {
    Word,      // letters, digits and '-': the scheduler's name
    Text,      // anything but control characters: a scheduler setting, an sbatch argument
    Path,      // an absolute path
    Pattern,   // an absolute path holding one frame field
    Frames,    // "FIRST-LAST" or "N"
    Ranges,    // ranges as Frames, one space between two
    Positive,  // 1 to 999999999
    Count,     // 0 to 999999999999999999
    Flag,      // 0 or 1
    JobId,     // the scheduler's job id: digits
    Option,    // "--name value", an option of the task's render
    Encoding,  // "--name value", an option of a clip's encode
};

// One row of the table that decides which lines a manifest may hold. A required key is looked up
// by its bare name, so a numbered key cannot be marked required; a new key needs a row here before
// parse() or set() will take it.
struct Key {
    const char* name;
    Form form;
    bool numbered;  // "name-N"
    bool required;
};

// Every key this program writes.
constexpr Key kKeys[] = {
    {"scheduler", Form::Word, false, true},
    {"trellion", Form::Path, false, true},
    {"module", Form::Path, false, true},
    {"input", Form::Path, false, true},
    {"output", Form::Path, false, true},
    {"frames", Form::Frames, false, true},
    {"chunk", Form::Positive, false, true},
    {"task-output", Form::Pattern, false, true},
    {"clip-output", Form::Flag, false, true},
    {"overwrite", Form::Flag, false, true},
    {"submitted", Form::Count, false, true},
    {"chunks", Form::Ranges, false, true},
    {"option", Form::Option, true, false},
    {"encode-option", Form::Encoding, true, false},
    {"max-running", Form::Positive, false, false},
    {"keep-frames", Form::Flag, false, false},
    {"partition", Form::Text, false, false},
    {"time", Form::Text, false, false},
    {"cpus-per-task", Form::Positive, false, false},
    {"mem", Form::Text, false, false},
    {"account", Form::Text, false, false},
    {"qos", Form::Text, false, false},
    {"sbatch-arg", Form::Text, true, false},
    {"ranges", Form::Ranges, true, false},
    {"job", Form::JobId, true, false},
    {"encode-job", Form::JobId, false, false},
};

// Options the rebuilt commands set themselves; one of them in the manifest would contradict them.
constexpr const char* kOwnOptions[] = {"--plugin", "--frames", "--threads", "--quiet", "--rendered-frames"};

// Compared by range because std::isdigit follows the locale and is undefined for a negative char.
bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits, no sign, no leading zero, at most max_digits of them.
bool read_decimal(const std::string& text, size_t max_digits, int64_t& n)
{
    // Callers ask for 18 digits at most, which an int64_t holds, so the sum below cannot overflow.
    // Refusing a leading zero gives each number one spelling: "job-03" is not a second name for
    // "job-3", yet "0" itself passes.
    if (text.empty() || text.size() > max_digits || (text.size() > 1 && text[0] == '0')) return false;
    n = 0;
    for (char c : text) {
        // n may be left half read here: "12x" fails with n at 12, so callers must go by the return
        // value.
        if (!digit(c)) return false;
        n = n * 10 + (c - '0');
    }
    return true;
}

// "name-N" split into name and N; N from 1 to kMaxNumber.
bool split_number(const std::string& key, std::string& name, int& number)
{
    // The last dash is the one that counts, since names hold dashes themselves: "encode-option-2"
    // splits into "encode-option" and 2.
    const size_t dash = key.rfind('-');
    int64_t n = 0;
    // The 5 is the number of digits in kMaxNumber; raising one calls for raising the other.
    if (dash == std::string::npos || !read_decimal(key.substr(dash + 1), 5, n) || n < 1 || n > kMaxNumber) return false;
    name = key.substr(0, dash);
    number = static_cast<int>(n);
    return true;
}

// Exact names go first, then "name-N". A numbered key without its number ("job") and a plain key
// with one ("frames-1") both give nullptr, as no row matches them.
const Key* key_of(const std::string& key)
{
    for (const Key& k : kKeys)
        if (!k.numbered && key == k.name) return &k;
    std::string name;
    int number = 0;
    if (!split_number(key, name, number)) return nullptr;
    for (const Key& k : kKeys)
        if (k.numbered && name == k.name) return &k;
    return nullptr;
}

// Frame numbers as the frame sets take them: at most nine digits.
bool read_range(const std::string& text, FrameRange& range)
{
    // Splitting at the first dash leaves any second one in the last number, where read_decimal
    // refuses it: "1-5-9" fails. A lone "7" becomes 7-7, and a reversed "9-5" is refused.
    const size_t dash = text.find('-');
    int64_t first = 0, last = 0;
    if (dash == std::string::npos) {
        if (!read_decimal(text, 9, first)) return false;
        last = first;
    } else if (!read_decimal(text.substr(0, dash), 9, first) || !read_decimal(text.substr(dash + 1), 9, last)) {
        return false;
    }
    if (first > last) return false;
    range = {first, last, {}};
    return true;
}

// A doubled, leading or trailing space makes an empty piece, which read_range refuses, and so does
// empty text. On failure the ranges read before the bad one stay in the vector.
bool read_ranges(const std::string& text, std::vector<FrameRange>& ranges)
{
    ranges.clear();
    for (size_t start = 0;;) {
        // std::min turns npos into the text's end, so the last piece needs no case of its own.
        const size_t space = std::min(text.find(' ', start), text.size());
        FrameRange r;
        if (!read_range(text.substr(start, space - start), r)) return false;
        ranges.push_back(r);
        if (space == text.size()) return true;
        start = space + 1;
    }
}

// Takes "--" and then lowercase letters, digits and dashes, not starting with a third dash. Names
// the rebuilt commands set themselves are refused, so an option line cannot bring a second
// --frames or --threads.
bool option_name(const std::string& name)
{
    if (name.size() < 3 || name.compare(0, 2, "--") != 0 || name[2] == '-') return false;
    for (size_t i = 2; i < name.size(); ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || digit(name[i]) || name[i] == '-')) return false;
    return std::none_of(std::begin(kOwnOptions), std::end(kOwnOptions), [&](const char* o) { return name == o; });
}

// The values the options this program forwards may take; a look's options (the module's) are
// checked by the render that reads them.
enum class Value {
    Any,       // a name: a colour space, an encoder
    Choice,    // one of the words of choices
    Size,      // digits, then K, M or G or nothing: --max-memory
    Timecode,  // HH:MM:SS:FF or HH:MM:SS;FF
    Count,     // digits: a frame number
    Path,      // an absolute path
};

// What is known of a forwarded option. A name without a row passes as an option of the tasks'
// render, where the module may know it, but is refused for the encode.
struct OptionValue {
    const char* name;
    Value value;
    const char* choices;  // "a|b|c" for Value::Choice
    bool encode;          // an option of the clip's encode, never of the tasks' render
    bool render;          // an option of the tasks' render (the encode runs with those too)
};

// A row may be true for both uses: --output-colorspace and --timecode can stand under "option" as
// well as "encode-option". Rows for Value::Choice must carry their choices, which one_of() reads
// without a null test.
constexpr OptionValue kOptionValues[] = {
    {"--layer", Value::Choice, "display|data", false, true},
    {"--alpha", Value::Choice, "auto|straight|premultiplied", false, true},
    {"--max-memory", Value::Size, nullptr, false, true},
    {"--colorspace", Value::Any, nullptr, false, true},
    {"--output-colorspace", Value::Any, nullptr, true, true},
    {"--timecode", Value::Timecode, nullptr, true, true},
    {"--timecode-at", Value::Count, nullptr, false, true},
    {"--codec", Value::Any, nullptr, true, false},
    {"--crf", Value::Any, nullptr, true, false},
    {"--bitrate", Value::Any, nullptr, true, false},
    {"--pix-fmt", Value::Any, nullptr, true, false},
    {"--fps", Value::Any, nullptr, true, false},
    {"--audio", Value::Path, nullptr, true, false},
    {"--audio-codec", Value::Any, nullptr, true, false},
};

const OptionValue* option_value(const std::string& name)
{
    for (const OptionValue& o : kOptionValues)
        if (name == o.name) return &o;
    return nullptr;
}

// Matches a whole word between bars: in "auto|straight|premultiplied", "auto" matches and "aut"
// does not. A value holding a bar cannot match, as the pieces compared have none.
bool one_of(const std::string& value, const std::string& choices)
{
    for (size_t start = 0;;) {
        const size_t bar = std::min(choices.find('|', start), choices.size());
        if (choices.compare(start, bar - start, value) == 0 && value.size() == bar - start) return true;
        if (bar == choices.size()) return false;
        start = bar + 1;
    }
}

bool timecode_text(const std::string& v)
{
    if (v.size() != 11) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        // Positions 2, 5 and 8 of the 11 are separators, and only the one before the frames, at 8,
        // may be ';'. Just the shape is tested here, not the ranges of the hours, minutes, seconds
        // and frames.
        const bool separator = i % 3 == 2;
        if (separator ? !(v[i] == ':' || (i == 8 && v[i] == ';')) : !digit(v[i])) return false;
    }
    return true;
}

// Empty when value suits the option; else what it should be.
std::string option_value_error(const OptionValue& o, const std::string& value)
{
    int64_t n = 0;
    switch (o.value) {
    case Value::Any:
        return {};
    case Value::Choice:
        return one_of(value, o.choices) ? std::string() : std::string("one of ") + o.choices;
    case Value::Size: {
        size_t digits = 0;
        while (digits < value.size() && digit(value[digits])) ++digits;
        // Whatever follows the digits must be the unit alone: "512M" leaves "M" and passes,
        // "512MB" leaves "MB" and fails, and a bare "M" fails for want of digits.
        const std::string unit = value.substr(digits);
        return digits > 0 && digits <= 13 && (unit.empty() || unit == "K" || unit == "M" || unit == "G")
            ? std::string()
            : "a size such as 512M";
    }
    case Value::Timecode:
        return timecode_text(value) ? std::string() : "a timecode HH:MM:SS:FF";
    case Value::Count:
        return read_decimal(value, 9, n) ? std::string() : "a frame number";
    case Value::Path:
        return value[0] == '/' ? std::string() : "an absolute path";
    }
    return "of no known form";
}

// Empty when value is "--name value" with a value the option takes, an option of the tasks'
// render (encode false) or of the clip's encode (encode true).
std::string option_error(const std::string& value, bool encode)
{
    const char* what = encode ? "an option of the clip's encode" : "an option of the tasks' render";
    // The first space ends the name, so a value may hold spaces of its own: "--audio /a/my
    // song.wav" names the path "/a/my song.wav". option_words() splits the same way and must go on
    // doing so.
    const size_t space = value.find(' ');
    if (space == std::string::npos || space + 1 == value.size() || !option_name(value.substr(0, space)))
        return std::string("not \"--name value\", ") + what;
    const std::string name = value.substr(0, space);
    const OptionValue* o = option_value(name);
    // The two uses differ for a name not in the table: the encode refuses it, the render lets it
    // through. So --crf is refused under "option" because its row says so, while an unlisted name
    // is refused only under "encode-option".
    if (encode ? !o || !o->encode : o && !o->render) return std::string("not ") + what + " (" + name + ")";
    if (!o) return {};
    const std::string wrong = option_value_error(*o, value.substr(space + 1));
    return wrong.empty() ? wrong : "not a value of " + name + ", which takes " + wrong;
}

// Empty when value has the key's form; else what is wrong with it.
std::string form_error(Form form, const std::string& value)
{
    // These only receive what the readers parse and are dropped on return: the manifest keeps
    // values as text, and the getters parse them again.
    int64_t n = 0;
    FrameRange range;
    std::vector<FrameRange> ranges;
    switch (form) {
    case Form::Word:
        for (char c : value)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '-')) return "not a name";
        return {};
    case Form::Text:
        // Nothing is left to test, as parse() refuses control characters for the whole line
        // beforehand.
        return {};
    case Form::Path:
        return value[0] == '/' ? std::string() : "not an absolute path";
    case Form::Pattern:
        if (value[0] != '/') return "not an absolute path";
        // A bad pattern can show up as an empty result or as a UsageError; both become text here,
        // so that parse() can put the file and line in front.
        try {
            if (!parse_frame_pattern(value)) return "not a frame pattern";
        } catch (const UsageError& e) {
            return e.what();
        }
        return {};
    case Form::Frames:
        return read_range(value, range) ? std::string() : "not a frame range FIRST-LAST";
    case Form::Ranges:
        return read_ranges(value, ranges) ? std::string() : "not frame ranges FIRST-LAST, one space apart";
    case Form::Positive:
        // Nine digits also fit an int, so the casts made when a submission is filled in keep the
        // value.
        return read_decimal(value, 9, n) && n > 0 ? std::string() : "not a whole number from 1";
    case Form::Count:
        return read_decimal(value, 18, n) ? std::string() : "not a whole number";
    case Form::Flag:
        return value == "0" || value == "1" ? std::string() : "not 0 or 1";
    case Form::JobId:
        return read_decimal(value, 18, n) ? std::string() : "not a job id";
    case Form::Option:
        return option_error(value, false);
    case Form::Encoding:
        return option_error(value, true);
    }
    return "of no known form";
}

// At most one byte past the bound, which parse() then refuses.
bool read_bounded(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char buf[65536];
    // The last read usually comes up short and sets the fail state, so gcount() is what saves the
    // end of the file. Reading stops once the text is past the bound, and parse() turns it down by
    // its size.
    while (text.size() <= kMaxManifestBytes && (in.read(buf, sizeof buf) || in.gcount() > 0))
        text.append(buf, static_cast<size_t>(in.gcount()));
    // Reaching the end sets eof and fail, which is normal here; only bad() tells of a real read
    // error.
    return !in.bad();
}

}  // namespace

size_t control_character(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast a byte of a UTF-8 character could be negative where char is signed, and
        // so count as below 0x20. Bytes from 0x80 up are let through.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return i;
    }
    return std::string::npos;
}

std::string control_character_name(char c)
{
    if (c == '\n') return "a newline";
    if (c == '\r') return "a carriage return";
    if (c == '\t') return "a tab";
    char buf[48];
    std::snprintf(buf, sizeof buf, "the control character 0x%02x", static_cast<unsigned char>(c));
    return buf;
}

// Meant for messages: a newline becomes the two characters \n, and an escape byte becomes \x1b. A
// backslash already in the text stays single, so the result cannot be turned back for certain.
std::string visible(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else
            out += c;
    }
    return out;
}

Manifest Manifest::load(const std::string& dir)
{
    const std::string path = (fs::path(dir) / kManifest).string();
    std::error_code ec;
    // Looked at before opening, because opening a FIFO in the manifest's place could block.
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st))
        throw Failure(dir + ": not a farm job folder (no readable " + kManifest + ": " +
            (ec ? ec.message() : std::string("no such file")) + ")");
    if (!fs::is_regular_file(st)) throw Failure(path + ": not a regular file; not a farm job's manifest");
    std::string text;
    // Cleared so that a failed read does not report an error left over from some earlier call.
    errno = 0;
    if (!read_bounded(path, text)) throw Failure(path + ": cannot be read: " + std::strerror(errno));
    Manifest m = parse(text, path);
    // parse() knows only the text and a path for its messages, so the folder is filled in here. A
    // manifest straight from parse() has none.
    m.dir_ = dir;
    return m;
}

Manifest Manifest::parse(const std::string& text, const std::string& path)
{
    if (text.size() > kMaxManifestBytes)
        throw Failure(
            path + ": larger than " + std::to_string(kMaxManifestBytes) + " bytes; not a manifest of trellion farm");
    Manifest m;
    size_t line_number = 0;
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline is still read: end becomes the text's size, and start then
        // moves past it and ends the loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        const std::string at = path + ":" + std::to_string(line_number) + ": ";
        // Tested before anything else in the line is looked at, comments included. A carriage
        // return counts, so a file saved with CRLF line ends is refused at its first line.
        const size_t control = control_character(line);
        if (control != std::string::npos)
            throw Failure(at + "holds " + control_character_name(line[control]) + "; a damaged manifest");
        // Comments and blank lines are not kept, so saving the manifest drops them.
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first space only; a value may hold more of them, as option and range lines
        // do.
        const size_t space = line.find(' ');
        if (space == std::string::npos || space == 0)
            throw Failure(at + "\"" + line.substr(0, 80) + "\" is not a \"key value\" line; a damaged manifest");
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        const Key* spec = key_of(key);
        if (!spec && (key == "render" || key == "encode"))
            throw Failure(at + "'" + key +
                "' holds a command: a job folder of an older trellion farm, which this one does not run; "
                "submit the job again");
        if (!spec) throw Failure(at + "'" + key.substr(0, 80) + "' is not a manifest key; a damaged manifest");
        // The index has one position for a key, so a repeat would hide the first line. It is
        // refused, naming both lines.
        if (const Entry* first = m.find(key))
            throw Failure(
                at + "'" + key + "' again (first on line " + std::to_string(first->line) + "); a damaged manifest");
        if (value.empty()) throw Failure(at + "'" + key + "' has no value; a damaged manifest");
        const std::string wrong = form_error(spec->form, value);
        if (!wrong.empty())
            throw Failure(at + "'" + key + "' is " + wrong + " (\"" + value.substr(0, 80) + "\"); a damaged manifest");
        // The position is taken before the push, so it is the index the new entry is about to get.
        m.index_[key] = m.entries_.size();
        m.entries_.push_back({key, value, line_number});
    }
    m.check(path);
    return m;
}

// What no single line shows: the required keys, the ranges within the frames, the numbered
// keys without gaps.
void Manifest::check(const std::string& path) const
{
    // Runs first because the steps below use the "frames" and "chunks" entries without a null
    // test.
    for (const Key& k : kKeys)
        if (k.required && !find(k.name))
            throw Failure(path + ": no '" + k.name + "' line; not a farm job, or a damaged one");
    const auto at = [&](const Entry* e) { return path + ":" + std::to_string(e->line) + ": "; };
    const FrameRange all = frames();
    // judge() lists the job's frames one by one, so this bound also limits the memory a manifest
    // can ask for.
    if (all.count() > kMaxFramesPerRun)
        throw Failure(at(find("frames")) + "'frames' holds more than " + std::to_string(kMaxFramesPerRun) +
            " frames; a damaged manifest");
    const auto check_ranges = [&](const Entry* e) {
        std::vector<FrameRange> ranges;
        // The result needs no test, since parse() has already put this value through the same
        // reader.
        read_ranges(e->value, ranges);
        for (size_t i = 0; i < ranges.size(); ++i) {
            // judge() indexes its states by frame number minus the first frame and leans on this
            // test to stay inside them.
            if (ranges[i].first < all.first || ranges[i].last > all.last)
                throw Failure(at(e) + "'" + e->key + "': " + frame_range_text(ranges[i]) +
                    " is not within the frames " + frame_range_text(all) + "; a damaged manifest");
            // Ranges must rise without sharing a frame: "1-10 11-20" passes, while "1-10 10-20"
            // fails because 10 is not above 10. Gaps are allowed, as a resume may cover only some
            // frames.
            if (i > 0 && ranges[i].first <= ranges[i - 1].last)
                throw Failure(at(e) + "'" + e->key + "': " + frame_range_text(ranges[i]) + " does not follow " +
                    frame_range_text(ranges[i - 1]) + "; a damaged manifest");
        }
    };
    check_ranges(find("chunks"));

    // Numbered keys run 1, 2, ... without a gap; each job has its ranges (the ranges of the
    // next submission may be written before its job was queued).
    for (const Key& k : kKeys) {
        if (!k.numbered) continue;
        // count is the length of the unbroken run from 1. With option-1 and option-3 it stays 1,
        // and option-3 is then refused for lack of option-2. numbered() would otherwise stop at
        // the gap and drop the rest silently.
        int count = 0;
        while (find(std::string(k.name) + "-" + std::to_string(count + 1))) ++count;
        for (const Entry& e : entries_) {
            std::string name;
            int number = 0;
            if (split_number(e.key, name, number) && name == k.name && number > count)
                throw Failure(at(&e) + "'" + e.key + "' without '" + k.name + "-" + std::to_string(count + 1) +
                    "'; a damaged manifest");
        }
    }
    const int jobs = submissions();
    // Goes one past the jobs: with job-1 and job-2 present, ranges-1 and ranges-2 are required,
    // and ranges-3 may be there but need not. The loop after this one refuses ranges-4.
    for (int n = 1; n <= jobs + 1; ++n) {
        const Entry* r = find("ranges-" + std::to_string(n));
        if (!r && n <= jobs)
            throw Failure(at(find("job-" + std::to_string(n))) + "'job-" + std::to_string(n) + "' without 'ranges-" +
                std::to_string(n) + "'; a damaged manifest");
        if (r) check_ranges(r);
    }
    for (const Entry& e : entries_) {
        std::string name;
        int number = 0;
        if (split_number(e.key, name, number) && name == "ranges" && number > jobs + 1)
            throw Failure(
                at(&e) + "'" + e.key + "' without 'job-" + std::to_string(number - 1) + "'; a damaged manifest");
    }
}

// The pointer leads into the vector of entries, so a set() that adds a key may leave it dangling.
const Manifest::Entry* Manifest::find(const std::string& key) const
{
    const auto i = index_.find(key);
    return i == index_.end() ? nullptr : &entries_[i->second];
}

// An empty answer means the key is absent, because parse() and set() both refuse empty values.
std::string Manifest::get(const std::string& key) const
{
    const Entry* e = find(key);
    return e ? e->value : std::string();
}

void Manifest::set(const std::string& key, const std::string& value)
{
    // Checks the key, control characters and emptiness, but not the value's form; a wrong form
    // comes to light in save(). A newline let through here would become a line of its own in the
    // file.
    if (!key_of(key)) throw Failure("the manifest has no key '" + key + "'");
    const size_t control = control_character(value);
    if (control != std::string::npos)
        throw Failure("the manifest's '" + key + "' cannot hold " + control_character_name(value[control]) + ": \"" +
            visible(value) + "\"");
    if (value.empty()) throw Failure("the manifest's '" + key + "' cannot be empty");
    const auto i = index_.find(key);
    // A known key keeps its place, so the saved lines stay in the order they were first set.
    if (i != index_.end()) {
        entries_[i->second].value = value;
        return;
    }
    index_[key] = entries_.size();
    entries_.push_back({key, value, 0});
}

std::string Manifest::text() const
{
    std::string t = "# trellion farm job: what was asked, and what was queued when\n";
    for (const Entry& e : entries_) t += e.key + ' ' + e.value + '\n';
    return t;
}

void Manifest::save() const
{
    const std::string path = (fs::path(dir_) / kManifest).string();
    const std::string t = text();
    // Run for its exceptions alone, and before the write, so a manifest that fails the checks
    // leaves the file on disk as it was.
    parse(t, path);
    write_text_output(path, t, true, false);
}

FrameRange Manifest::frames() const
{
    FrameRange r;
    read_range(get("frames"), r);
    return r;
}

std::vector<FrameRange> Manifest::chunks() const
{
    std::vector<FrameRange> r;
    read_ranges(get("chunks"), r);
    return r;
}

std::vector<FrameRange> Manifest::ranges(int submission) const
{
    std::vector<FrameRange> r;
    // Cleared so that a missing or unreadable line gives no ranges, not the first few of them,
    // which would pass for the whole submission.
    if (!read_ranges(get("ranges-" + std::to_string(submission)), r)) r.clear();
    return r;
}

// Counts the jobs queued, not the ranges: a ranges line written ahead of its job does not add one.
int Manifest::submissions() const
{
    int n = 0;
    while (find("job-" + std::to_string(n + 1))) ++n;
    return n;
}

// An absent key and a written 0 look the same to the caller. Text that is no plain number gives 0
// too, not the part read so far.
int64_t Manifest::number(const std::string& key) const
{
    int64_t n = 0;
    return read_decimal(get(key), 18, n) ? n : 0;
}

std::vector<std::string> Manifest::numbered(const std::string& prefix) const
{
    std::vector<std::string> values;
    for (int n = 1;; ++n) {
        const Entry* e = find(prefix + "-" + std::to_string(n));
        if (!e) return values;
        values.push_back(e->value);
    }
}

// Gives names and values by turns, so "--layer data" becomes two words and a value with spaces
// stays one word when the command is quoted.
std::vector<std::string> Manifest::option_words(const std::string& prefix) const
{
    std::vector<std::string> words;
    for (const std::string& v : numbered(prefix)) {
        const size_t space = v.find(' ');
        words.push_back(v.substr(0, space));
        words.push_back(space == std::string::npos ? std::string() : v.substr(space + 1));
    }
    return words;
}

std::string render_command(const Manifest& m)
{
    std::vector<std::string> task = {
        m.get("trellion"), "--plugin", m.get("module"), "render", m.get("input"), m.get("task-output")};
    const std::vector<std::string> options = m.option_words("option");
    task.insert(task.end(), options.begin(), options.end());
    task.push_back("--quiet");
    // With a clip output the tasks write frames, not the output asked for, so -y is left to the
    // encode command.
    if (m.get("overwrite") == "1" && m.get("clip-output") != "1") task.push_back("-y");
    // The two variables are added after the quoting, so the task's shell expands them; passed
    // through shell_words they would lose that. The script must set both before this line runs.
    return shell_words(task) + " --frames \"$range\" --threads \"$threads\"";
}

std::string encode_command(const Manifest& m)
{
    std::vector<std::string> enc = {
        m.get("trellion"), "--plugin", m.get("module"), "render", m.get("input"), m.get("output")};
    const std::vector<std::string> options = m.option_words("option");
    enc.insert(enc.end(), options.begin(), options.end());
    // Names the job's whole frame range and points --rendered-frames at the pattern the tasks
    // wrote to. The "option" lines are repeated from the render command, and the "encode-option"
    // lines come in only here.
    enc.insert(enc.end(), {"--frames", m.get("frames"), "--rendered-frames", m.get("task-output"), "--quiet"});
    if (m.get("overwrite") == "1") enc.push_back("-y");
    const std::vector<std::string> encoding = m.option_words("encode-option");
    enc.insert(enc.end(), encoding.begin(), encoding.end());
    return shell_words(enc) + " --threads \"$threads\"";
}

}  // namespace trellion::farm
