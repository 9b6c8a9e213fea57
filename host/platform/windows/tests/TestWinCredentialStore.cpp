/*
 * Exercises WinCredentialStore against the real Credential Manager and against three
 * WinCredentialApi substitutes passed to its constructor. Tests write through the store, then look
 * at the raw credentials with stored() or plant raw blobs with plant(), so both the store's own
 * reading and the exact shape of what it writes are checked. InterruptingApi passes calls on to
 * systemCredentialApi() but fails chosen writes or removals, FailingApi answers every call with
 * one error code, and RecordingApi captures the target and user name without touching the system.
 * Written credentials persist, so each test removes the keys it wrote before it ends.
 */
#include "Check.h"

#include "host/platform/windows/WinCredentialStore.h"

#include <windows.h>

#include <wincred.h>

#include <functional>
#include <vector>

using dorvik::WinCredentialApi;
using dorvik::WinCredentialStore;
using dorvik::test::Row;

namespace {

// The store appends this service after a dot to each key to form the target name, so key "session"
// becomes target "session." followed by this service.
const std::wstring service = L"com.karvelin.dorvik.desktop";

// The credential as the Credential Manager holds it, read past the store.
struct Stored {
    bool exists = false;
    DWORD type = 0, persist = 0, flags = 0, attributeCount = 0;
    std::wstring targetName, userName, targetAlias, comment;
    std::vector<unsigned char> blob;
};

// Reads the generic credential directly with CredReadW and copies every field before CredFree
// releases the buffer; a missing credential, or any read failure, comes back with exists false and
// every field empty. Null string fields become empty strings so they can be compared.
Stored stored(const std::wstring& target)
{
    Stored s;
    PCREDENTIALW c = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c))
        return s;
    s.exists = true;
    s.type = c->Type;
    s.persist = c->Persist;
    s.flags = c->Flags;
    s.attributeCount = c->AttributeCount;
    s.targetName = c->TargetName ? c->TargetName : L"";
    s.userName = c->UserName ? c->UserName : L"";
    s.targetAlias = c->TargetAlias ? c->TargetAlias : L"";
    s.comment = c->Comment ? c->Comment : L"";
    // CredentialBlobSize counts bytes, so the blob is copied byte for byte and no terminator is
    // expected.
    const auto* bytes = static_cast<const unsigned char*>(c->CredentialBlob);
    s.blob.assign(bytes, bytes + c->CredentialBlobSize);
    CredFree(c);
    return s;
}

// Writes a raw blob under a target without going through the store, to create damaged or foreign
// data; it sets no user name, comment or alias, and a failed write counts as a test failure.
void plant(const std::wstring& target, const std::vector<unsigned char>& blob)
{
    CREDENTIALW c {};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(target.c_str());
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = const_cast<unsigned char*>(blob.data());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    CHECK(CredWriteW(&c, 0));
}

std::vector<unsigned char> utf16le(const std::wstring& text)
{
    std::vector<unsigned char> bytes;
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
    }
    return bytes;
}

// A text of `units` UTF-16 code units shaped like a session, with a character outside the BMP whose
// two code units fall into the first and the second part of a split secret.
std::wstring sessionText(size_t units)
{
    // The filler runs up to index 1279, so the two code units of the clock character land at
    // indices 1279 and 1280, on either side of the 1,280-unit boundary at which the split cases
    // show one credential is full. The second loop stops two units short so that the closing quote
    // and brace bring the length to exactly `units`.
    std::wstring text = L"{\"accessToken\":\"";
    while (text.size() < 1279)
        text += static_cast<wchar_t>(L'A' + text.size() % 26);
    text += L"\U0001F552";
    while (text.size() < units - 2)
        text += static_cast<wchar_t>(L'a' + text.size() % 26);
    return text + L"\"}";
}

// How many part credentials of `key` there are, counted from the first.
size_t storedParts(const WinCredentialStore& store, const std::wstring& key)
{
    // Counting stops at the first missing part, so a gap hides every later part; the failed-delete
    // check relies on this, seeing zero parts while part 2 still exists.
    size_t parts = 0;
    while (stored(store.partTargetName(key, parts + 1)).exists)
        ++parts;
    return parts;
}

// The Credential Manager, except that the write and the delete numbered `failWrite` and `failRemove`
// (counted from 1 since the last reset) fail with ERROR_ACCESS_DENIED.
class InterruptingApi final : public WinCredentialApi {
public:
    // A value of zero never matches, because the counters are incremented before the comparison,
    // so reset(0) lets every call through.
    int failWrite = 0, failRemove = 0;
    int writes = 0, removes = 0;
    void reset(int write, int remove = 0)
    {
        failWrite = write;
        failRemove = remove;
        writes = removes = 0;
    }
    // Reads are never failed, so a test can see what an interrupted write or delete left behind.
    unsigned long read(const std::wstring& t, std::vector<unsigned char>& blob) override
    {
        return dorvik::systemCredentialApi().read(t, blob);
    }
    unsigned long write(const std::wstring& t, const std::wstring& u, const std::vector<unsigned char>& b) override
    {
        return ++writes == failWrite ? ERROR_ACCESS_DENIED : dorvik::systemCredentialApi().write(t, u, b);
    }
    unsigned long remove(const std::wstring& t) override
    {
        return ++removes == failRemove ? ERROR_ACCESS_DENIED : dorvik::systemCredentialApi().remove(t);
    }
};

// Every call fails with one chosen Windows error code.
class FailingApi final : public WinCredentialApi {
public:
    unsigned long code = 0;
    unsigned long read(const std::wstring&, std::vector<unsigned char>&) override { return code; }
    unsigned long write(const std::wstring&, const std::wstring&, const std::vector<unsigned char>&) override
    {
        return code;
    }
    unsigned long remove(const std::wstring&) override { return code; }
};

// Remembers the last write and succeeds.
class RecordingApi final : public WinCredentialApi {
public:
    int writes = 0;
    std::wstring target, userName;
    // Reports every key as absent, so the store never finds an existing credential under the key.
    unsigned long read(const std::wstring&, std::vector<unsigned char>&) override { return ERROR_NOT_FOUND; }
    unsigned long write(const std::wstring& t, const std::wstring& u, const std::vector<unsigned char>&) override
    {
        ++writes;
        target = t;
        userName = u;
        return 0;
    }
    unsigned long remove(const std::wstring&) override { return 0; }
};

} // namespace

WINDOWS_TEST(secretRoundTripsAsUtf16Credentials)
{
    const WinCredentialStore store(service);
    const std::wstring target = L"session.com.karvelin.dorvik.desktop";
    CHECK(store.targetName(L"session") == target);

    struct Case {
        const char* label;
        std::wstring text;
    };
    // "1,280 code units" is the longest text the split cases show still fitting in one credential,
    // and here its last unit is non-ASCII.
    const Case cases[] = {
        { "ASCII JSON", L"{\"accessToken\":\"abc.def\",\"userId\":7}" },
        { "BMP beyond Latin-1", L"caf\u00E9 \u20AC \u65E5\u672C" },
        { "outside the BMP", L"clock \U0001F552 and \U00010437" },
        { "empty", L"" },
        { "1,280 code units", std::wstring(1279, L'x') + L"\u00E9" },
    };
    for (const Case& c : cases) {
        const Row row(c.label);
        // An empty optional from write or remove means success; a Read carries a value or an
        // error, and neither for a missing key.
        CHECK_EQ(store.write(L"session", c.text), std::optional<std::string>());
        const WinCredentialStore::Read read = store.read(L"session");
        CHECK_EQ(read.error, std::optional<std::string>());
        CHECK_EQ(read.value, std::optional<std::wstring>(c.text));

        // The raw credential is checked field by field, so a change in type, persistence, user
        // name or blob encoding shows up even when the store still reads its own data back.
        const Stored s = stored(target);
        CHECK(s.exists);
        CHECK(s.blob == utf16le(c.text)); // little-endian, no terminator
        CHECK_EQ(s.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
        CHECK_EQ(s.persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
        CHECK_EQ(s.targetName, target);
        CHECK_EQ(s.userName, std::wstring(L"session"));
        CHECK_EQ(s.targetAlias, std::wstring());
        CHECK(!s.comment.empty());
        CHECK_EQ(s.flags, 0ul);
        CHECK_EQ(s.attributeCount, 0ul);
    }
    // After the remove, no credential is left under the target, so later tests start from nothing.
    CHECK_EQ(store.remove(L"session"), std::optional<std::string>());
    CHECK(!stored(target).exists);
}

WINDOWS_TEST(secretOverTheLimitIsRefusedAndLeavesTheStoredOne)
{
    const WinCredentialStore store(service);
    CHECK_EQ(store.write(L"limits", L"kept"), std::optional<std::string>());

    // 32,769 code units are 65,538 bytes, over the 65,536 in the message; the second text is
    // 32,767 units plus a two-unit character, also 32,769 units. Neither refused write disturbs
    // the stored "kept" or leaves a part behind.
    CHECK_EQ(store.write(L"limits", std::wstring(32769, L'x')),
        std::optional<std::string>(
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars"));
    // A character outside the BMP is two code units.
    CHECK_EQ(store.write(L"limits", std::wstring(32767, L'x') + L"\U0001F552"),
        std::optional<std::string>(
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars"));
    CHECK_EQ(store.read(L"limits").value, std::optional<std::wstring>(L"kept"));
    CHECK(!stored(store.partTargetName(L"limits", 1)).exists);

    // Wine keeps credentials under registry key names of at most 255 characters, so the longest key
    // Windows takes is checked against a recording stand-in instead.
    RecordingApi recording;
    // With RecordingApi, the 513-character key is accepted without writing it to the system.
    const WinCredentialStore recorded(service, recording);
    const std::wstring longestKey(513, L'k');
    CHECK_EQ(recorded.write(longestKey, L"v"), std::optional<std::string>());
    CHECK_EQ(recording.writes, 1);
    CHECK_EQ(recording.userName, longestKey);
    CHECK_EQ(recording.target, longestKey + L".com.karvelin.dorvik.desktop");
    // A 514-character key is refused before the API is called, on write and on read alike; the
    // writes count staying at 1 confirms it.
    CHECK_EQ(recorded.write(longestKey + L"k", L"v"),
        std::optional<std::string>("Attribute 'username' is longer than platform limit of 513 chars"));
    CHECK_EQ(recorded.read(longestKey + L"k").error,
        std::optional<std::string>("Attribute 'username' is longer than platform limit of 513 chars"));
    CHECK_EQ(recording.writes, 1);

    // "a\0b" would otherwise be stored as "a".
    CHECK_EQ(store.write(std::wstring(L"a\0b", 3), L"v"),
        std::optional<std::string>("Platform secure storage failure: the key contains a NUL character"));
    // The refused NUL key also wrote nothing under its truncated name.
    CHECK(!stored(L"a.com.karvelin.dorvik.desktop").exists);
    CHECK_EQ(store.remove(L"limits"), std::optional<std::string>());
}

WINDOWS_TEST(missingOverwrittenAndSeparateKeys)
{
    const WinCredentialStore store(service);
    const WinCredentialStore otherProgram(L"org.example.other");
    // Removing a key that was never written succeeds, and reading it gives neither a value nor an
    // error; the second remove shows this also holds when repeated.
    CHECK_EQ(store.remove(L"absent"), std::optional<std::string>());
    const WinCredentialStore::Read absent = store.read(L"absent");
    CHECK(!absent.value && !absent.error);
    CHECK_EQ(store.remove(L"absent"), std::optional<std::string>());

    CHECK_EQ(store.write(L"session", L"first"), std::optional<std::string>());
    CHECK_EQ(store.write(L"session", L"second"), std::optional<std::string>());
    CHECK_EQ(store.write(L"other", L"another secret"), std::optional<std::string>());
    // A store with another service forms different targets, so its "session" holds a separate
    // value that survives this store's writes and its removal.
    CHECK_EQ(otherProgram.write(L"session", L"theirs"), std::optional<std::string>());
    CHECK_EQ(store.read(L"session").value, std::optional<std::wstring>(L"second"));
    CHECK_EQ(store.read(L"other").value, std::optional<std::wstring>(L"another secret"));
    CHECK_EQ(otherProgram.read(L"session").value, std::optional<std::wstring>(L"theirs"));

    CHECK_EQ(store.remove(L"session"), std::optional<std::string>());
    const WinCredentialStore::Read deleted = store.read(L"session");
    CHECK(!deleted.value && !deleted.error);
    CHECK_EQ(store.read(L"other").value, std::optional<std::wstring>(L"another secret"));
    CHECK_EQ(otherProgram.read(L"session").value, std::optional<std::wstring>(L"theirs"));
    CHECK_EQ(store.remove(L"other"), std::optional<std::string>());
    CHECK_EQ(otherProgram.remove(L"session"), std::optional<std::string>());
}

WINDOWS_TEST(blobThatIsNotUtf16IsRefused)
{
    const WinCredentialStore store(service);
    struct Case {
        const char* label;
        std::vector<unsigned char> blob;
    };
    // Each blob breaks UTF-16 in a different way, by an odd length or an unpaired surrogate, and
    // each one must be refused with the same error text rather than decoded loosely.
    const Case cases[] = {
        { "odd byte count", { 'a', 0, 'b' } },
        { "high surrogate at the end", { 'a', 0, 0x3D, 0xD8 } },
        { "high surrogate before a letter", { 0x3D, 0xD8, 'a', 0 } },
        { "low surrogate alone", { 'a', 0, 0x52, 0xDD, 'b', 0 } },
    };
    for (const Case& c : cases) {
        const Row row(c.label);
        // Every row plants over the same target, so each read sees only that row's blob.
        plant(store.targetName(L"planted"), c.blob);
        const WinCredentialStore::Read read = store.read(L"planted");
        CHECK_EQ(read.value, std::optional<std::wstring>());
        CHECK_EQ(read.error, std::optional<std::string>("Data is not UTF-8 encoded"));
    }
    CHECK_EQ(store.remove(L"planted"), std::optional<std::string>());
}

WINDOWS_TEST(windowsErrorCodesGiveTheirTexts)
{
    FailingApi api;
    const WinCredentialStore store(service, api);
    // Turns a null expectation into an empty optional, meaning no error.
    const auto text = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
    struct Case {
        unsigned long code;
        const char* onReadAndDelete; // nullptr: null, no error
        const char* onWrite;
    };
    // The first four codes get named texts, and 1312 a different prefix from the rest, while 5 and
    // 1783 fall back to their number. The last case reads and removes as absent, with no error,
    // but still fails a write.
    const Case cases[] = {
        { 1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION",
            "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION" },
        { 87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER",
            "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER" },
        { 1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS",
            "Platform secure storage failure: Windows ERROR_INVALID_FLAGS" },
        { 2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME",
            "Platform secure storage failure: Windows ERROR_BAD_USERNAME" },
        { 5, "Platform secure storage failure: Windows error code 5",
            "Platform secure storage failure: Windows error code 5" },
        { 1783, "Platform secure storage failure: Windows error code 1783",
            "Platform secure storage failure: Windows error code 1783" },
        { 1168, nullptr, "Platform secure storage failure: Windows error code 1168" },
    };
    for (const Case& c : cases) {
        const Row row("code " + std::to_string(c.code));
        api.code = c.code;
        const WinCredentialStore::Read read = store.read(L"session");
        CHECK_EQ(read.error, text(c.onReadAndDelete));
        CHECK_EQ(read.value, std::optional<std::wstring>());
        CHECK_EQ(store.remove(L"session"), text(c.onReadAndDelete));
        CHECK_EQ(store.write(L"session", L"v"), text(c.onWrite));
    }
}

WINDOWS_TEST(longSecretIsSplitAcrossCredentials)
{
    const WinCredentialStore store(service);
    const std::wstring head = store.targetName(L"session");
    struct Case {
        const char* label;
        std::wstring text;
        size_t parts; // 0: one credential, as a short secret
    };
    // Expected part counts follow from 1,280 code units per credential: 6,144 units need five
    // parts, 3,000 need three, 1,281 need two and 32,768 need 26, while exactly 1,280 stays one
    // plain credential. The rows run in order on one key, so each row also checks that parts left
    // by a longer earlier value are gone. The short text that starts with 0xFFFF is split into one
    // part, so no plain stored value begins with the FF FF bytes that mark a head.
    const Case cases[] = {
        { "a 6 KB session", sessionText(6144), 5 },
        { "a shorter split value: the leftover parts go", sessionText(3000), 3 },
        { "one code unit over one credential", std::wstring(1281, L'y'), 2 },
        { "the longest secret", std::wstring(32768, L'z'), 26 },
        { "exactly one credential after a split value", std::wstring(1280, L'x'), 0 },
        { "a short text that starts like a head", std::wstring(1, wchar_t(0xFFFF)) + L"parts 1 bytes 2 fnv1a 0", 1 },
        { "a short session after a split value", L"{\"accessToken\":\"a.b.c\"}", 0 },
    };
    for (const Case& c : cases) {
        const Row row(c.label);
        CHECK_EQ(store.write(L"session", c.text), std::optional<std::string>());
        const WinCredentialStore::Read read = store.read(L"session");
        CHECK_EQ(read.error, std::optional<std::string>());
        CHECK_EQ(read.value, std::optional<std::wstring>(c.text));

        const Stored s = stored(head);
        CHECK(s.exists);
        CHECK_EQ(s.userName, std::wstring(L"session"));
        CHECK_EQ(storedParts(store, L"session"), c.parts);
        if (c.parts == 0) {
            CHECK(s.blob == utf16le(c.text));
            continue;
        }
        // A split value's head credential holds only a short marker that begins with the bytes FF
        // FF; the data is in the numbered parts, which joined in order must equal the UTF-16LE
        // text.
        CHECK(s.blob.size() < 200 && s.blob.size() >= 2 && s.blob[0] == 0xFF && s.blob[1] == 0xFF);
        std::vector<unsigned char> whole;
        for (size_t part = 1; part <= c.parts; ++part) {
            const Stored p = stored(store.partTargetName(L"session", part));
            CHECK(p.blob.size() <= WinCredentialStore::maxBlobBytes);
            CHECK_EQ(p.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
            CHECK_EQ(p.persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
            CHECK_EQ(p.userName, std::wstring(L"session"));
            whole.insert(whole.end(), p.blob.begin(), p.blob.end());
        }
        CHECK(whole == utf16le(c.text));
    }
    // A part's target is the head's target name with "." and its number appended, counting from 1.
    CHECK_EQ(store.partTargetName(L"session", 2), std::wstring(L"session.com.karvelin.dorvik.desktop.2"));

    // Removing a split value deletes the head and every part, after which the key reads as absent.
    CHECK_EQ(store.write(L"session", sessionText(6144)), std::optional<std::string>());
    CHECK_EQ(store.remove(L"session"), std::optional<std::string>());
    CHECK(!stored(head).exists);
    CHECK_EQ(storedParts(store, L"session"), size_t(0));
    const WinCredentialStore::Read gone = store.read(L"session");
    CHECK(!gone.value && !gone.error);
}

WINDOWS_TEST(halfWrittenSetIsNeverRead)
{
    InterruptingApi api;
    const WinCredentialStore store(service, api);
    // At 1,280 units per credential, first's 6,144 units are five parts plus the head, and
    // second's 8,000 units are seven parts plus the head, eight writes.
    const std::wstring first = sessionText(6144); // five parts and the head: six writes
    const std::wstring second = sessionText(8000);
    const std::optional<std::string> denied("Platform secure storage failure: Windows error code 5");
    const std::optional<std::string> incomplete(WinCredentialStore::incompleteText());

    // Cut short over a value in one credential: that value stands, and no part is left behind.
    CHECK_EQ(store.write(L"session", L"plain"), std::optional<std::string>());
    // Whichever of the six writes fails, the earlier "plain" still reads and no part credential
    // remains.
    for (const int failing : { 1, 3, 6 }) {
        const Row row("write " + std::to_string(failing) + " fails");
        api.reset(failing);
        CHECK_EQ(store.write(L"session", first), denied);
        CHECK_EQ(store.read(L"session").value, std::optional<std::wstring>(L"plain"));
        CHECK_EQ(storedParts(store, L"session"), size_t(0));
    }

    // Cut short over a split value: its first part failing leaves it; later ones leave a set that is
    // refused, never read as either value.
    api.reset(0);
    CHECK_EQ(store.write(L"session", first), std::optional<std::string>());
    // Failing the very first of the eight writes leaves the previous split value whole and
    // readable.
    api.reset(1);
    CHECK_EQ(store.write(L"session", second), denied);
    CHECK_EQ(store.read(L"session").value, std::optional<std::wstring>(first));
    // Failing write 2 or write 8 leaves credentials of both values mixed under one key, which read
    // refuses with incompleteText() rather than returning either value.
    for (const int failing : { 2, 8 }) {
        const Row row("write " + std::to_string(failing) + " fails");
        api.reset(0);
        CHECK_EQ(store.write(L"session", first), std::optional<std::string>());
        api.reset(failing);
        CHECK_EQ(store.write(L"session", second), denied);
        const WinCredentialStore::Read read = store.read(L"session");
        CHECK_EQ(read.value, std::optional<std::wstring>());
        CHECK_EQ(read.error, incomplete);
    }

    // Damage from outside: a part gone, a part of another length or value, a head that is not one.
    const std::wstring head = store.targetName(L"session");
    // Each damage case starts from a freshly written six-credential set and alters it directly
    // through the Credential Manager, bypassing the store.
    const auto damaged = [&](const char* label, const std::function<void()>& damage) {
        const Row row(label);
        api.reset(0);
        CHECK_EQ(store.write(L"session", first), std::optional<std::string>());
        damage();
        const WinCredentialStore::Read read = store.read(L"session");
        CHECK_EQ(read.value, std::optional<std::wstring>());
        CHECK_EQ(read.error, incomplete);
    };
    damaged("a middle part gone",
        [&] { CHECK(CredDeleteW(store.partTargetName(L"session", 3).c_str(), CRED_TYPE_GENERIC, 0)); });
    damaged("the last part shorter", [&] { plant(store.partTargetName(L"session", 5), utf16le(L"xx")); });
    damaged("a part of another value",
        [&] { plant(store.partTargetName(L"session", 2), utf16le(std::wstring(1280, L'q'))); });
    // Both planted heads keep the FF FF marker: one names 27 parts and one stops after "parts";
    // each must be refused as incomplete.
    damaged("a head naming more parts than a secret has", [&] {
        plant(head, utf16le(std::wstring(1, wchar_t(0xFFFF)) + L"parts 27 bytes 66560 fnv1a 0000000000000000"));
    });
    damaged("a head that is not one", [&] { plant(head, utf16le(std::wstring(1, wchar_t(0xFFFF)) + L"parts")); });

    // A delete whose removal of a part fails says so; the head went first, so nothing is read, and
    // deleting again removes the rest.
    api.reset(0);
    CHECK_EQ(store.write(L"session", second), std::optional<std::string>());
    // The third removal fails. With the head removed first, removal 1 is the head, 2 is part 1 and
    // 3 is part 2, so the key reads as absent, storedParts sees zero because part 1 is gone, and
    // part 2 remains.
    api.reset(0, 3);
    CHECK_EQ(store.remove(L"session"), denied);
    const WinCredentialStore::Read afterFailedDelete = store.read(L"session");
    CHECK(!afterFailedDelete.value && !afterFailedDelete.error);
    CHECK(storedParts(store, L"session") == 0 && stored(store.partTargetName(L"session", 2)).exists);
    api.reset(0);
    CHECK_EQ(store.remove(L"session"), std::optional<std::string>());
    // The retry must clear every part target up to maxParts, including those past the gap.
    for (size_t part = 1; part <= WinCredentialStore::maxParts; ++part)
        CHECK(!stored(store.partTargetName(L"session", part)).exists);
}
