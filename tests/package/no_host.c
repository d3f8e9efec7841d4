/* A host linked with the library but with no host runtime: its first entry call that needs the host (here,
 * writing an error text into host memory) ends the process with a message that names what is missing. What
 * the program wrote to its buffered standard output before must still come out. */
#include <quorlan110.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    printf("host output before the first host call\n"); /* buffered: standard output is a file here */
    if (DllEnsureInit() != QL_SUCCESS) return 2;
    QLServer* server = QLCreateServer(NULL, NULL);
    QLAppDomainSetup setup;
    memset(&setup, 0, sizeof setup);
    if (!server || QLInitializeServer(server, 1, &setup, NULL) != QL_SUCCESS) return 2;
    QLTypeInfo typeInfo;
    memset(&typeInfo, 0, sizeof typeInfo);
    LStrHandle error = NULL;
    setup.DNGetTypeInfoForObject(0x7FFFFFFF, &typeInfo, &error);
    return 3; /* not reached: the error text needs DSNewHandle */
}
