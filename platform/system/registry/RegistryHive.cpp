/*
 * Keeps a hive as a tree of keys beside the text it came from, and writes that text back with the
 * changed values made anew. Parse swaps tree and text in together, since the line numbers stored
 * in keys and values index that very text. A key finds its subkeys and values through maps from
 * folded name to list position, so list and map must change together. SetValue and SubkeyOrNew
 * mark what the program changed; Serialize reads those marks and clears none, so a second call
 * gives the same bytes.
 */
#include "platform/system/registry/RegistryHive.h"

#include "platform/system/registry/Registry.h"
#include "platform/system/registry/RegistryParser.h"

#include <string_view>

namespace {

// Names compare as the C locale's strcasecmp does: ASCII letters without case.
std::string Folded(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// Takes an item out of an indexed list in constant time: the last item takes its
// place. Only the text's own removals come here, before anything is added.
template <class Item>
void TakeOut(std::vector<Item>& items, std::unordered_map<std::string, size_t>& index, size_t at,
             const std::string& lastName)
{
    // The caller has already erased the removed name from the index; when that item is the last
    // one, writing the index here would bring its name back. Taking A out of A, B, C leaves C, B,
    // with C's index changed from 2 to 0.
    if (at + 1 != items.size()) {
        // Done before the move, since lastName may refer to the name inside the item that is moved
        // from.
        index[Folded(lastName)] = at;
        items[at] = std::move(items.back());
    }
    items.pop_back();
}

} // namespace

HiveKey::~HiveKey()
{
    // A key's subkeys move to this list before the key itself dies at the end of the round, so its
    // own destructor finds none left.
    std::vector<std::unique_ptr<HiveKey>> pending = std::move(subkeys);
    while (!pending.empty()) {
        std::unique_ptr<HiveKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& sub : key->subkeys)
            pending.push_back(std::move(sub));
        key->subkeys.clear();
    }
}

// The pointer outlasts later additions, because the list holds owning pointers and the keys
// themselves stay put; removing the key or parsing again ends it.
HiveKey* HiveKey::FindSubkey(const std::string& subkeyName) const
{
    auto at = m_subkeyAt.find(Folded(subkeyName));
    return at == m_subkeyAt.end() ? nullptr : subkeys[at->second].get();
}

HiveKey& HiveKey::DefinedSubkey(const std::string& subkeyName)
{
    // The size before adding is the position the new key takes. A name that differs only in case
    // finds the key already there, which keeps its first spelling.
    auto [at, isNew] = m_subkeyAt.try_emplace(Folded(subkeyName), subkeys.size());
    if (isNew) {
        subkeys.push_back(std::make_unique<HiveKey>());
        subkeys.back()->name = subkeyName;
        subkeys.back()->parent = this;
    }
    return *subkeys[at->second];
}

HiveKey& HiveKey::SubkeyOrNew(const std::string& subkeyName, bool* wasCreated)
{
    size_t before = subkeys.size();
    HiveKey& key = DefinedSubkey(subkeyName);
    bool isNew = subkeys.size() != before;
    // Serialize needs the mark to write a section for a new key that holds neither values nor
    // subkeys.
    if (isNew)
        key.created = true;
    if (wasCreated)
        *wasCreated = isNew;
    return key;
}

// Points into the value list itself, so adding or removing a value of this key may leave it
// dangling.
const HiveValue* HiveKey::FindValue(const std::string& valueName) const
{
    auto at = m_valueAt.find(Folded(valueName));
    return at == m_valueAt.end() ? nullptr : &values[at->second];
}

bool HiveKey::SetValue(const std::string& valueName, DWORD type, std::vector<BYTE> data)
{
    auto [at, isNew] = m_valueAt.try_emplace(Folded(valueName), values.size());
    if (isNew) {
        values.push_back({valueName, type, std::move(data)});
        values.back().changed = true;
        return true;
    }
    HiveValue& v = values[at->second];
    // Equal type and bytes leave the value unmarked, so its line in the text is kept as it stands.
    if (v.type == type && v.data == data)
        return false;
    v.type = type;
    v.data = std::move(data);
    v.changed = true;
    return true;
}

void HiveKey::DefineValue(const std::string& valueName, DWORD type, std::vector<BYTE> data, int firstLine,
                          int lastLine, int tailAt)
{
    auto [at, isNew] = m_valueAt.try_emplace(Folded(valueName), values.size());
    if (isNew)
        values.push_back({valueName, type, {}});
    HiveValue& v = values[at->second];
    v.type = type;
    v.data = std::move(data);
    v.firstLine = firstLine;
    v.lastLine = lastLine;
    v.tailAt = tailAt;
}

// The key's whole subtree goes with it, so pointers to it or to keys below it are dead afterwards.
void HiveKey::RemoveSubkey(const std::string& subkeyName)
{
    auto at = m_subkeyAt.find(Folded(subkeyName));
    if (at == m_subkeyAt.end())
        return;
    size_t index = at->second;
    m_subkeyAt.erase(at);
    TakeOut(subkeys, m_subkeyAt, index, subkeys.back()->name);
}

void HiveKey::RemoveValue(const std::string& valueName)
{
    auto at = m_valueAt.find(Folded(valueName));
    if (at == m_valueAt.end())
        return;
    size_t index = at->second;
    m_valueAt.erase(at);
    TakeOut(values, m_valueAt, index, values.back().name);
}

std::string HiveKey::Path() const
{
    std::vector<const HiveKey*> chain;
    for (const HiveKey* k = this; k; k = k->parent)
        chain.push_back(k);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += (path.empty() ? "" : "\\") + (*it)->name;
    return path;
}

std::vector<std::string> SplitKeyPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

RegistryHive::RegistryHive(std::string rootName) : m_root(std::make_unique<HiveKey>())
{
    m_root->name = std::move(rootName);
}

Result<> RegistryHive::Parse(const std::string& fileBytes)
{
    // The parser fills the root as it reads, so a failure halfway spoils this one and not the
    // hive's. Its name is set first, as key lines are checked against it.
    auto root = std::make_unique<HiveKey>();
    root->name = m_root->name;
    HiveText text;
    Result<> parsed = ParseHiveText(fileBytes, *root, text);
    if (!parsed)
        return parsed;
    m_root = std::move(root);
    m_text = std::move(text);
    return {};
}

HiveKey* RegistryHive::Find(const std::vector<std::string>& path)
{
    HiveKey* key = m_root.get();
    for (const std::string& part : path)
        if (!(key = key->FindSubkey(part)))
            return nullptr;
    return key;
}

// --- Writing -----------------------------------------------------------------------

std::string RegistryHive::Serialize() const
{
    // What changed, by the line it replaces or follows; new sections go at the end.
    struct Replacement {
        int lastLine;
        std::string text;
        bool endsWithLineEnd;
    };
    std::unordered_map<int, Replacement> replaced;
    std::unordered_map<int, std::string> added;
    std::string newSections;
    const std::string& newline = m_text.newline;
    auto lines = [&](const std::string& text, const std::string& indent, const std::string& lineEnd) {
        std::string out = indent;
        for (char c : text) {
            if (c == '\n')
                out += lineEnd;
            else
                out += c;
        }
        return out;
    };
    auto lineText = [&](int number) {
        const HiveText::Line& line = m_text.lines[static_cast<size_t>(number)];
        return std::string_view(m_text.text).substr(line.begin, line.length);
    };
    auto lineEnd = [&](int number) {
        size_t length = m_text.lines[static_cast<size_t>(number)].endLength;
        return length == 2 ? std::string("\r\n") : length == 1 ? std::string("\n") : std::string();
    };

    // Every key, parents before children, without recursion.
    std::vector<const HiveKey*> pending{m_root.get()};
    while (!pending.empty()) {
        const HiveKey* key = pending.back();
        pending.pop_back();
        // Pushed in reverse, so that siblings come off the back in their list order.
        for (auto it = key->subkeys.rbegin(); it != key->subkeys.rend(); ++it)
            pending.push_back(it->get());
        std::string appended;
        for (const HiveValue& v : key->values) {
            if (!v.changed)
                continue;
            if (v.firstLine >= 0) {
                // The line keeps its indentation, the comment after it and its line ends.
                std::string_view first = lineText(v.firstLine);
                size_t indent = first.find_first_not_of(" \t");
                std::string_view last = lineText(v.lastLine);
                std::string tail(v.tailAt >= 0 ? last.substr(static_cast<size_t>(v.tailAt)) : std::string_view());
                // Empty when the definition ends the text without a line end; the new one then has
                // none either, and whatever is appended must supply it first.
                std::string end = lineEnd(v.lastLine);
                std::string firstEnd = lineEnd(v.firstLine);
                replaced[v.firstLine] = {
                    v.lastLine,
                    lines(ValueLine(v, m_text.version4), std::string(first.substr(0, indent)),
                          firstEnd.empty() ? newline : firstEnd) + tail + end,
                    !end.empty()};
            } else {
                appended += lines(ValueLine(v, m_text.version4), "", newline) + newline;
            }
        }
        // A key with a section in the text takes its new values there. Otherwise it gets a new
        // section, except that a new key without values needs none when it has subkeys: their
        // paths already name it.
        if (key->sectionEnd >= 0)
            added[key->sectionEnd] += appended;
        else if (!appended.empty() || (key->created && key->subkeys.empty()))
            newSections += newline + "[" + key->Path() + "]" + newline + appended;
    }

    std::string text;
    text.reserve(m_text.text.size() + newSections.size() + 256);
    // A text without the format's first line (empty, or blank lines only) gets it, or
    // nothing could read it back.
    if (!m_text.hasHeader)
        text = std::string(m_text.version4 ? Version4Header : Version5Header) + newline;
    bool endsWithLineEnd = true;
    // Hex data going on at the end of the text must be ended before anything follows it.
    bool goesOn = false;
    // A text that stops right after a continuing backslash gets two breaks: the first ends its
    // line, the second makes the blank one.
    auto beforeAppending = [&] {
        if (!endsWithLineEnd)
            text += newline;
        if (goesOn)
            text += newline;  // a blank line ends it; its bytes stay as they are
        endsWithLineEnd = true;
        goesOn = false;
    };
    for (size_t i = 0; i < m_text.lines.size(); ++i) {
        size_t last = i;
        if (auto r = replaced.find(static_cast<int>(i)); r != replaced.end()) {
            last = static_cast<size_t>(r->second.lastLine);
            text += r->second.text;
            endsWithLineEnd = r->second.endsWithLineEnd;
        } else {
            text.append(m_text.text, m_text.lines[i].begin, m_text.lines[i].length + m_text.lines[i].endLength);
            endsWithLineEnd = m_text.lines[i].endLength > 0;
            goesOn = m_text.endsInContinuation && i + 1 == m_text.lines.size();
        }
        if (auto a = added.find(static_cast<int>(last)); a != added.end() && !a->second.empty()) {
            beforeAppending();
            text += a->second;
        }
        // Skips the remaining lines of a replaced definition.
        i = last;
    }
    if (!newSections.empty())
        beforeAppending();
    text += newSections;
    return EncodeHiveText(text, m_text.encoding);
}
