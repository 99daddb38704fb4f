/*
 * Checks an OpenColorIO configuration in two stages: the library parses and validates its text,
 * then a depth-first walk follows what its entries refer to. The walk looks for cycles, deep
 * nesting and unsuitable files, and keeps one map of node states and one current path for all its
 * starting points. Library exceptions are turned into Failure with a one-line message, the same
 * type the walk throws for what it finds itself.
 */
#include "host/io/colour_config.h"

#include "host/errors.h"
#include "host/io/input_file.h"

#include <OpenColorIO/OpenColorIO.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <vector>

namespace trellion {

// Characters are replaced one for one; only trimming the trailing spaces shortens the text. The
// cast matters where char is signed: bytes from 0x80 up would be negative and count as control
// codes, which would spoil UTF-8 text.
std::string one_line(std::string text)
{
    // The library may quote the file's own bytes: none reaches the terminal as a control code.
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

namespace {

namespace OCIO = OCIO_NAMESPACE;

// "/a/b.ocio" gives "/a", "/b.ocio" gives "/", and a bare file name gives ".".
std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What can refer to what: colour spaces, looks, view transforms and named transforms, each by
// kind and name ("colour space a"), followed depth first. A name met again on the way down is a
// cycle; past the depth limit the nesting is refused as well.
class ReferenceWalk {
public:
    ReferenceWalk(const OCIO::ConstConfigRcPtr& config, std::string where) : config_(config), where_(std::move(where))
    {
    }

    // Starts from the entries of each kind, so that one nothing else refers to is still checked.
    // Those already reached from an earlier start return at once from enter.
    void all()
    {
        using OCIO::SEARCH_REFERENCE_SPACE_ALL;
        // Inactive spaces are included, since a transform can still name one.
        const int spaces = config_->getNumColorSpaces(SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL);
        for (int i = 0; i < spaces; ++i)
            colour_space(config_->getColorSpaceNameByIndex(SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i));
        for (int i = 0; i < config_->getNumLooks(); ++i) look(config_->getLookNameByIndex(i));
        for (int i = 0; i < config_->getNumViewTransforms(); ++i)
            view_transform(config_->getViewTransformNameByIndex(i));
        for (int i = 0; i < config_->getNumNamedTransforms(OCIO::NAMEDTRANSFORM_ALL); ++i)
            named_transform(config_->getNamedTransformNameByIndex(OCIO::NAMEDTRANSFORM_ALL, i));
    }

private:
    // Open means the node is on path_ and its references are still being followed; Done means they
    // have all been followed without a refusal. A node absent from the map has not been met yet.
    enum class State { Open, Done };

    // Enters node (false when it is done already), refusing a cycle or too deep a nesting.
    bool enter(const std::string& node)
    {
        const auto found = state_.find(node);
        // Skipping finished nodes keeps the walk short where many entries share a reference: each
        // node is expanded once, not once for every route to it.
        if (found != state_.end() && found->second == State::Done) return false;
        // Known but not Done means Open, so node is its own ancestor. The message starts at its
        // place in path_: with a, b, c open and b met again, it reads "b -> c -> b".
        if (found != state_.end()) {
            std::string cycle;
            bool on = false;
            for (const std::string& n : path_) {
                on = on || n == node;
                if (on) cycle += n + " -> ";
            }
            throw Failure(where_ + ": its references go round in a cycle (" + cycle + node +
                "); OpenColorIO would follow it for ever");
        }
        // path_ does not hold node yet, so with a limit of 64 the 65th node open at once is
        // refused.
        if (static_cast<int>(path_.size()) >= kMaxColourReferenceDepth)
            throw Failure(where_ + ": its references nest deeper than " + std::to_string(kMaxColourReferenceDepth) +
                " (at " + node + ")");
        state_[node] = State::Open;
        path_.push_back(node);
        return true;
    }
    // Call this only after enter returned true, and for the node entered last, because it pops the
    // end of path_ whatever node says.
    void leave(const std::string& node)
    {
        state_[node] = State::Done;
        path_.pop_back();
    }

    // Expands context variables with the configuration's current context. A null name becomes an
    // empty one, which callers can test for.
    std::string resolved(const char* name) const
    {
        const char* r = config_->getCurrentContext()->resolveStringVar(name ? name : "");
        return r ? r : "";
    }

    // A name where a colour space is expected: a colour space (or role, or alias), else a
    // named transform. One that is neither is the library's to report.
    void space_or_named(const char* given)
    {
        const std::string name = resolved(given);
        if (name.empty()) return;
        if (OCIO::ConstColorSpaceRcPtr cs = config_->getColorSpace(name.c_str()))
            colour_space(cs->getName());
        else if (config_->getNamedTransform(name.c_str()))
            named_transform(name.c_str());
    }

    void colour_space(const char* name)
    {
        OCIO::ConstColorSpaceRcPtr cs = config_->getColorSpace(name);
        if (!cs) return;
        // The node takes the name the library returns, not the one asked for, so a space reached
        // through a role or an alias is still one node and a cycle through it is seen.
        const std::string node = std::string("colour space ") + cs->getName();
        if (!enter(node)) return;
        // A space may define either direction or both, and each can hold references. A direction
        // it lacks comes back null, which transform ignores.
        transform(cs->getTransform(OCIO::COLORSPACE_DIR_TO_REFERENCE));
        transform(cs->getTransform(OCIO::COLORSPACE_DIR_FROM_REFERENCE));
        leave(node);
    }

    void look(const char* name)
    {
        OCIO::ConstLookRcPtr l = config_->getLook(name);
        if (!l) return;
        const std::string node = std::string("look ") + l->getName();
        if (!enter(node)) return;
        // Applying a look converts to its process space, so that space is a reference too, just
        // like those inside its transforms.
        space_or_named(l->getProcessSpace());
        transform(l->getTransform());
        transform(l->getInverseTransform());
        leave(node);
    }

    // A list of looks as a look transform or a view gives it: "+a, -b", "a | b".
    void looks(const char* given)
    {
        const std::string list = resolved(given);
        std::string name;
        auto flush = [&] {
            // Signs are stripped only at the front, so "-b" gives "b" while a name ending in a
            // hyphen keeps it. A piece of nothing but blanks and signs is skipped.
            const size_t first = name.find_first_not_of(" \t+-");
            const size_t last = name.find_last_not_of(" \t");
            if (first != std::string::npos && last != std::string::npos && last >= first)
                look(name.substr(first, last - first + 1).c_str());
            name.clear();
        };
        for (char c : list) {
            if (c == ',' || c == '|')
                flush();
            else
                name += c;
        }
        // The last name has no separator after it: for "+a, -b" the comma flushes a, and this call
        // flushes b.
        flush();
    }

    void view_transform(const char* name)
    {
        OCIO::ConstViewTransformRcPtr v = config_->getViewTransform(name);
        if (!v) return;
        const std::string node = std::string("view transform ") + v->getName();
        if (!enter(node)) return;
        transform(v->getTransform(OCIO::VIEWTRANSFORM_DIR_TO_REFERENCE));
        transform(v->getTransform(OCIO::VIEWTRANSFORM_DIR_FROM_REFERENCE));
        leave(node);
    }

    void named_transform(const char* name)
    {
        OCIO::ConstNamedTransformRcPtr t = config_->getNamedTransform(name);
        if (!t) return;
        const std::string node = std::string("named transform ") + t->getName();
        if (!enter(node)) return;
        transform(t->getTransform(OCIO::TRANSFORM_DIR_FORWARD));
        transform(t->getTransform(OCIO::TRANSFORM_DIR_INVERSE));
        leave(node);
    }

    // A file that a transform reads: where the library would find it, a regular file within
    // the limit. One it cannot find is the library's to report, when it is used.
    void file(const char* given)
    {
        std::string path;
        try {
            const char* found = config_->getCurrentContext()->resolveFileLocation(given ? given : "");
            path = found ? found : "";
        } catch (const OCIO::Exception&) {
            return;
        }
        if (path.empty()) return;
        const std::string what = where_ + " names";
        check_input_file(path, what);
        struct stat st { };
        // stat follows symbolic links, so the size is that of the target. A file of exactly the
        // limit passes.
        if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxColourFileBytes)
            throw Failure(what + " " + path + ": is larger than " + std::to_string(kMaxColourFileBytes) +
                " bytes, more than a LUT of OpenColorIO's may be here");
    }

    // depth counts groups within groups. They have no name and so never appear on path_, which
    // means that enter's limit cannot stop them; without this count the recursion would be
    // unbounded.
    void transform(const OCIO::ConstTransformRcPtr& t, int depth = 0)
    {
        if (!t) return;
        if (depth > kMaxColourReferenceDepth)
            throw Failure(
                where_ + ": its group transforms nest deeper than " + std::to_string(kMaxColourReferenceDepth));
        switch (t->getTransformType()) {
        case OCIO::TRANSFORM_TYPE_GROUP: {
            auto g = OCIO::DynamicPtrCast<const OCIO::GroupTransform>(t);
            for (int i = 0; g && i < g->getNumTransforms(); ++i) transform(g->getTransform(i), depth + 1);
            break;
        }
        case OCIO::TRANSFORM_TYPE_FILE:
            if (auto f = OCIO::DynamicPtrCast<const OCIO::FileTransform>(t)) file(f->getSrc());
            break;
        case OCIO::TRANSFORM_TYPE_COLORSPACE:
            if (auto c = OCIO::DynamicPtrCast<const OCIO::ColorSpaceTransform>(t)) {
                space_or_named(c->getSrc());
                space_or_named(c->getDst());
            }
            break;
        case OCIO::TRANSFORM_TYPE_LOOK:
            if (auto l = OCIO::DynamicPtrCast<const OCIO::LookTransform>(t)) {
                space_or_named(l->getSrc());
                space_or_named(l->getDst());
                looks(l->getLooks());
            }
            break;
        case OCIO::TRANSFORM_TYPE_DISPLAY_VIEW:
            if (auto d = OCIO::DynamicPtrCast<const OCIO::DisplayViewTransform>(t)) {
                space_or_named(d->getSrc());
                // Both names may hold context variables, so they are resolved before the lookups
                // below. The pair then leads to the view's colour space, its view transform if it
                // has one, and its looks unless this transform bypasses them.
                const std::string display = resolved(d->getDisplay()), view = resolved(d->getView());
                space_or_named(config_->getDisplayViewColorSpaceName(display.c_str(), view.c_str()));
                if (const char* vt = config_->getDisplayViewTransformName(display.c_str(), view.c_str()))
                    view_transform(vt);
                if (!d->getLooksBypass()) looks(config_->getDisplayViewLooks(display.c_str(), view.c_str()));
            }
            break;
        default:
            break;
        }
    }

    OCIO::ConstConfigRcPtr config_;
    std::string where_;
    // Keyed by kind and name, so a look and a colour space that share a name stay apart.
    std::map<std::string, State> state_;
    // The Open nodes, outermost first: their order gives the cycle message and their number the
    // nesting depth.
    std::vector<std::string> path_;
};

}  // namespace

void check_colour_config(const std::string& path)
{
    const std::string where = "$OCIO " + path;
    std::istringstream text(read_input_file(path, "$OCIO", kMaxColourConfigBytes));
    OCIO::ConstConfigRcPtr config;
    try {
        // The parsed configuration is const, and a stream carries no path, so the working folder
        // has to be set on an editable copy.
        OCIO::ConfigRcPtr editable = OCIO::Config::CreateFromStream(text)->createEditableCopy();
        // Relative LUT paths are found from the configuration's folder, as when read by name.
        editable->setWorkingDir(folder_of(path).c_str());
        config = editable;
        config->validate();
    } catch (const OCIO::Exception& e) {
        throw Failure(where + ": " + one_line(e.what()));
    }
    try {
        ReferenceWalk(config, where).all();
    } catch (const OCIO::Exception& e) {
        throw Failure(where + ": " + one_line(e.what()));
    }
}

}  // namespace trellion
