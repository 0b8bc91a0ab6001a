# Sample application: the request loop. A page that fails is logged with
# its stack in the dispatcher's log and answered with a short error.
web_tx_stream create Vek_Stream
while {1} {
    if {[catch {Vek_Stream accept} message]} {
        if {[string match "*: accept error" $message]} {
            break
        }
        catch {sample::fail Vek_Stream "400 Bad Request" $message}
        Vek_Stream finish
        continue
    }
    if {[catch {sample::serve Vek_Stream} message]} {
        znt_log -stamp "request [sample::param Vek_Stream REQUEST_URI] failed: $::errorInfo"
        catch {sample::fail Vek_Stream "500 Internal Server Error" "The page failed; its error is in the dispatcher's log."}
    }
    Vek_Stream finish
}
