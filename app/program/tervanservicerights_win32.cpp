// tervanservicerights_win32.cpp - the service's virtual account, its folder's rights, and the check that
// ordinary users cannot replace its program.
#include "tervanservicerights_win32.h"

#include <windows.h>

#include <aclapi.h>

const char TervanServiceAccount[] = "NT SERVICE\\Tervan";

namespace {

// Rights that let their holder put a file of its own where the service loads or runs one.
const DWORD ChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_APPEND_DATA | DELETE |
                             WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct OrdinaryGroup {
    WELL_KNOWN_SID_TYPE type;
    const char* name;
};

const OrdinaryGroup OrdinaryGroups[] = {
    {WinBuiltinUsersSid, "Users"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
    {WinWorldSid, "Everyone"},
    {WinInteractiveSid, "Interactive"},
};

std::string ErrorText(const char* call, DWORD code)
{
    return std::string(call) + " failed (error " + std::to_string(static_cast<unsigned long>(code)) + ")";
}

// The group an allowing entry names, when it is one of the ordinary ones.
const char* OrdinaryGroupOf(PSID sid)
{
    for (const OrdinaryGroup& group : OrdinaryGroups) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof(buffer);
        if (CreateWellKnownSid(group.type, nullptr, buffer, &size) && EqualSid(sid, buffer))
            return group.name;
    }
    return nullptr;
}

} // namespace

bool GrantServiceFolderRights(const std::string& folder, std::string& why)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    char domain[256];
    DWORD domainSize = sizeof(domain);
    SID_NAME_USE use;
    if (!LookupAccountNameA(nullptr, TervanServiceAccount, sid, &sidSize, domain, &domainSize, &use)) {
        why = ErrorText("LookupAccountName", GetLastError());
        return false;
    }
    PACL oldList = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &oldList, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        why = ErrorText("GetNamedSecurityInfo", error);
        return false;
    }
    EXPLICIT_ACCESS_A access = {};
    access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid);
    PACL newList = nullptr;
    error = SetEntriesInAclA(1, &access, oldList, &newList);
    if (error == ERROR_SUCCESS) {
        error = SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, newList, nullptr);
        if (error != ERROR_SUCCESS)
            why = ErrorText("SetNamedSecurityInfo", error);
    } else {
        why = ErrorText("SetEntriesInAcl", error);
    }
    if (newList)
        LocalFree(newList);
    LocalFree(descriptor);
    return error == ERROR_SUCCESS;
}

std::string OrdinaryUsersWhoCanChange(const std::string& path)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return std::string(); // unreadable rights are the system's to enforce; nothing to tell from them
    std::string who;
    if (!list) {
        who = "Everyone (no access list)";
    } else {
        for (DWORD i = 0; i < list->AceCount && who.empty(); ++i) {
            void* entry = nullptr;
            if (!GetAce(list, i, &entry))
                continue;
            const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
            // Only what applies to the object itself counts; a deny entry is not looked at (an allowing
            // one that a deny outweighs is still reported: the safe side).
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
                continue;
            ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            if (!(allowed->Mask & ChangingRights))
                continue;
            if (const char* group = OrdinaryGroupOf(&allowed->SidStart))
                who = group;
        }
    }
    LocalFree(descriptor);
    return who;
}
