/* The peer of the request-rate benchmark: the smallest FastCGI
 * application on libfcgi, answering every request with the same page as
 * the sample's /hello. */
#include <fcgiapp.h>

int main(void) {
    FCGX_Stream *in, *out, *err;
    FCGX_ParamArray envp;
    static const char page[] =
        "Status: 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n\r\n"
        "Hello from Zentara\n";
    while (FCGX_Accept(&in, &out, &err, &envp) >= 0) {
        FCGX_PutStr(page, sizeof page - 1, out);
        FCGX_Finish();
    }
    return 0;
}
