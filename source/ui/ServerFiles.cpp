/*
 * Keeps file access asked for by a page inside one root folder. resolveInRoot follows every
 * symbolic link with realpath and compares the result with the root's real path, and listFolder
 * and createFolder both go through it before touching the disk. A path that does not exist is
 * judged by its nearest existing ancestor, and a new name is accepted only when its own folder
 * resolves inside the root. listFolder turns a folder into a var object: folders first, files
 * filtered by semicolon-separated wildcards, and a count of what the cap left out.
 */
#include "ui/ServerFiles.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace speaker::serverFiles
{
namespace
{
namespace fs = std::filesystem;

std::optional<std::string> realPath(const std::string& path)
{
    // realpath writes at most PATH_MAX bytes here; nullopt means the path or one of its folders
    // could not be resolved, for example because it does not exist.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

// The prefix ends with a separator, so root /data does not contain /database; when the root is "/"
// any absolute path is inside it.
bool isInside(const std::string& root, const std::string& path)
{
    if (path == root)
        return true;
    const auto prefix = root == "/" ? root : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::string outside(const juce::File& root)
{
    return "The location is outside the folder that serve may use (" + root.getFullPathName().toStdString() + ").";
}

// An empty list or a "*" pattern lets every name through; wildcard matching ignores case.
bool matchesPatterns(const juce::String& name, const juce::StringArray& patterns)
{
    if (patterns.isEmpty())
        return true;
    for (const auto& p : patterns)
        if (p == "*" || name.matchesWildcard(p, true))
            return true;
    return false;
}
} // namespace

// The UTF-8 bytes are checked, so only 0x00 to 0x1F and 0x7F are refused; the bytes of multi-byte
// characters are 0x80 or above and pass.
bool hasControlCharacters(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    return std::any_of(utf8.begin(), utf8.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

std::optional<juce::File> resolveInRoot(const juce::File& root, const juce::String& path, bool mayBeNew,
                                        std::string& error)
{
    if (hasControlCharacters(path))
    {
        error = "The name contains characters that are not allowed.";
        return std::nullopt;
    }
    // A root that cannot be resolved refuses every path with the same message as a path outside
    // it.
    const auto realRoot = realPath(root.getFullPathName().toStdString());
    if (! realRoot)
    {
        error = outside(root);
        return std::nullopt;
    }
    const auto text = path.trim().toStdString();
    // A blank path means the root itself; a relative one is joined to the real root, so "a/b"
    // becomes <realRoot>/a/b.
    fs::path wanted = text.empty() ? fs::path(*realRoot) : fs::path(text);
    if (wanted.is_relative())
        wanted = fs::path(*realRoot) / wanted;

    // An existing path is judged after its links are followed, so a link inside the root that
    // points outside is refused.
    if (auto resolved = realPath(wanted.string()))
    {
        if (! isInside(*realRoot, *resolved))
        {
            error = outside(root);
            return std::nullopt;
        }
        return juce::File(juce::String(*resolved));
    }

    // Whatever does not exist is judged by its nearest existing folder, so
    // that a page cannot probe for files outside the root.
    for (auto ancestor = wanted.parent_path();; ancestor = ancestor.parent_path())
    {
        if (const auto existing = realPath(ancestor.string()))
        {
            if (! isInside(*realRoot, *existing))
            {
                error = outside(root);
                return std::nullopt;
            }
            break;
        }
        // At the filesystem root parent_path returns the path itself, which ends the walk when no
        // ancestor resolves.
        if (ancestor == ancestor.parent_path())
            break;
    }
    struct stat info {};
    const auto name = wanted.filename().string();
    // lstat succeeding where realpath failed means the name exists but cannot be followed, such as
    // a link whose target is missing; it is refused as outside, so nothing is ever created through
    // it.
    const bool dangling = ::lstat(wanted.c_str(), &info) == 0;
    // A path ending in "/", "." or ".." gives no name of a new child and is refused like a missing
    // file.
    if (! mayBeNew || dangling || name.empty() || name == "." || name == "..")
    {
        error = dangling ? outside(root) : "The file or folder does not exist.";
        return std::nullopt;
    }
    // The walk may have stopped at a grandparent, so the direct folder must resolve too; the new
    // entry is built from its real path.
    const auto folder = realPath(wanted.parent_path().string());
    if (! folder)
    {
        error = "The folder does not exist.";
        return std::nullopt;
    }
    if (! isInside(*realRoot, *folder))
    {
        error = outside(root);
        return std::nullopt;
    }
    return juce::File(juce::String((fs::path(*folder) / name).string()));
}

juce::var listFolder(const juce::File& root, const juce::String& path, const juce::String& patterns,
                     std::string& error, int cap)
{
    const auto folder = resolveInRoot(root, path, false, error);
    if (! folder)
        return {};
    if (! folder->isDirectory())
    {
        error = "The location is not a folder.";
        return {};
    }
    juce::StringArray wildcards;
    // "*.frd; *.csv" becomes "*.frd" and "*.csv"; an empty string leaves no wildcards, which lets
    // every file through.
    wildcards.addTokens(patterns, ";", "");
    wildcards.trim();
    wildcards.removeEmptyStrings();

    struct Entry
    {
        juce::String name;
        bool folder;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // The increment(ec) form raises no exceptions: an error ends the loop, keeping what was
    // gathered.
    for (fs::directory_iterator it(folder->getFullPathName().toStdString(), ec), end; ! ec && it != end;
         it.increment(ec))
    {
        const auto raw = it->path().filename().string();
        if (raw.empty() || raw[0] == '.')
            continue;
        const auto name = juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size()));
        if (hasControlCharacters(name))
            continue;
        std::error_code typeError;
        // A failed type query returns false, so such an entry is treated as a file and filtered by
        // the patterns.
        const bool isFolder = it->is_directory(typeError);
        if (isFolder || matchesPatterns(name, wildcards))
            entries.push_back({ name, isFolder });
    }
    const auto byName = [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.name.compareNatural(b.name) < 0;
    };
    // A negative cap lists nothing; 2500 entries with cap 2000 list 2000 and report 500 as
    // omitted. Only the listed front is sorted, so the order of the rest never matters.
    const auto listed = std::min(entries.size(), static_cast<std::size_t>(std::max(cap, 0)));
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(listed), entries.end(), byName);

    juce::Array<juce::var> list;
    list.ensureStorageAllocated(static_cast<int>(listed));
    for (std::size_t i = 0; i < listed; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("name", entries[i].name);
        o->setProperty("folder", entries[i].folder);
        if (! entries[i].folder)
            o->setProperty("size", folder->getChildFile(entries[i].name).getSize());
        list.add(juce::var(o));
    }
    std::string ignored;
    // The root is resolved again to compare with the folder, so "parent" is void only when the
    // folder is the real root.
    const auto realRoot = resolveInRoot(root, {}, false, ignored);
    auto* answer = new juce::DynamicObject();
    answer->setProperty("path", folder->getFullPathName());
    answer->setProperty("parent", realRoot && *folder != *realRoot ? juce::var(folder->getParentDirectory().getFullPathName())
                                                                  : juce::var());
    answer->setProperty("root", realRoot ? realRoot->getFullPathName() : root.getFullPathName());
    answer->setProperty("entries", list);
    answer->setProperty("omitted", static_cast<juce::int64>(entries.size() - listed));
    return juce::var(answer);
}

std::optional<juce::File> createFolder(const juce::File& root, const juce::String& path, std::string& error)
{
    auto folder = resolveInRoot(root, path, true, error);
    if (! folder)
        return std::nullopt;
    if (folder->exists())
    {
        error = "A file or folder with that name already exists.";
        return std::nullopt;
    }
    if (! folder->createDirectory())
    {
        error = "The folder could not be created.";
        return std::nullopt;
    }
    return folder;
}
} // namespace speaker::serverFiles
