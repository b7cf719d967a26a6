// tervannickholders.h - which game server holds each nickname, for the duplicate check.
#pragma once

#include <string>
#include <unordered_map>

class TervanConnection;

// A nickname is held by the connection that opened a chat link under it with a complete login
// (nickname, apgar and serial). Letter case is ignored, as the chat network compares nicknames.
// A connection that only names itself holds nothing, so it cannot keep the real game server out.
class TervanNickHolders {
public:
    // True when a connection other than `self` holds the name.
    bool IsHeldByOther(const char* nick, unsigned length, const TervanConnection* self) const;
    // Makes `holder` the holder of the name when nobody holds it; a name it held before is let go.
    void Hold(const char* nick, unsigned length, TervanConnection* holder);
    // Lets go of the name that `holder` holds, if any.
    void Release(const TervanConnection* holder);
    unsigned GetCount() const { return static_cast<unsigned>(m_holders.size()); }

private:
    static std::string Key(const char* nick, unsigned length);

    std::unordered_map<std::string, TervanConnection*> m_holders;
    std::unordered_map<const TervanConnection*, std::string> m_heldBy;

public:
    // True when the connection holds a name (for a hand-over to a new program image).
    bool HoldsAny(const TervanConnection* holder) const { return m_heldBy.count(holder) != 0; }
};

extern TervanNickHolders g_nickHolders;
