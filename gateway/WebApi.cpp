#include "gateway/WebApi.h"

// Placeholder until the routes are written: requests get no reply.
void handleWebRequest(Socket&, WebUserRegistry&, const ServiceSettings&) {}
void serviceWebUsers(WebUserRegistry&, const ServiceSettings&) {}
