// tervanservicerights_win32.h - the Windows service's own account and who may change its folders.
#pragma once

#include <string>

// The service runs under its virtual account: no password, no rights beyond what it is given.
extern const char TervanServiceAccount[];

// Lets the service's account read and change what is in its working folder (Tervan.log, crashdump\,
// Tervan.reload), inherited by what is made there. False with the reason when the system refused.
bool GrantServiceFolderRights(const std::string& folder, std::string& why);

// The group of ordinary users (Users, Authenticated Users, Everyone, Interactive) that may add,
// replace or re-permission files at `path`, or empty when none may. A service's program must not be
// replaceable by them: whoever replaces it runs code as the service.
std::string OrdinaryUsersWhoCanChange(const std::string& path);
