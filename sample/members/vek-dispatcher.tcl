# Sample application: the request loop.
web_tx_stream create Vek_Stream
while {1} {
    if {[catch {Vek_Stream accept} message]} {
        if {[string match "*: accept error" $message]} {
            break
        }
        catch {sample::respond Vek_Stream "400 Bad Request" text/plain "$message\n"}
        Vek_Stream finish
        continue
    }
    if {[catch {sample::serve Vek_Stream} message]} {
        catch {sample::respond Vek_Stream "500 Internal Server Error" text/plain "$message\n"}
    }
    Vek_Stream finish
}
