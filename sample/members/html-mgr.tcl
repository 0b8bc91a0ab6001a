# Sample application: pages built in the response buffer.

# Where the URL patterns of xlate_HREF lead: nginx passes every path to
# the dispatcher.
set Vek_AnonDispatcherPath ""
set Vek_BasePath ""
set Vek_FilePathA /files
set Vek_FilePathB /files
set Vek_PlatformId Linux

# A response is built with emit and emitln in Vek_ResponseBuffer, which
# Vek_ResponseLength counts in bytes.
proc begin_response {} {
    global Vek_ResponseBuffer Vek_ResponseLength
    set Vek_ResponseBuffer ""
    set Vek_ResponseLength 0
}

# Text for HTML: every character that could end an element, an attribute
# or an entity is escaped. Bytes of UTF-8 or Latin-1 pass unchanged.
proc sample::html {text} {
    string map {& &amp; < &lt; > &gt; \" &quot; ' &#39;} $text
}

# A value handed to the form renderer, which escapes quotes and angle
# brackets itself but not the ampersand.
proc sample::form_value {text} {
    string map {& &amp;} $text
}

# URL patterns of the application: what compose_form asks for a form's
# action, and the links of the pages.
proc mlink_url {what args} {
    switch -- $what {
        post { return [xlate_HREF %A/post] }
        entry { return [xlate_HREF %A/entry?id=%1 [lindex $args 0]] }
        reply { return [xlate_HREF %A/post?parent=%1 [lindex $args 0]] }
        threads {
            if {[llength $args] && [lindex $args 0] ne ""} {
                return [xlate_HREF %A/threads?from=%1 [lindex $args 0]]
            }
            return [xlate_HREF %A/threads]
        }
        search { return [xlate_HREF %A/search] }
        upload { return [xlate_HREF %A/upload] }
        download { return [xlate_HREF %A/download?id=%1 [lindex $args 0]] }
        default { error "mlink_url: no link \"$what\"" }
    }
}

# Writes the response built so far, header lines first, with one puts.
proc sample::send {stream status type {headers {}}} {
    global Vek_ResponseBuffer Vek_ResponseLength
    set head "Status: $status\r\nContent-Type: $type\r\nContent-Length: $Vek_ResponseLength\r\n"
    foreach {name value} $headers {
        append head "$name: $value\r\n"
    }
    $stream puts "$head\r\n$Vek_ResponseBuffer"
    unset Vek_ResponseBuffer Vek_ResponseLength
}

proc sample::respond {stream status type body} {
    begin_response
    emit $body
    send $stream $status $type
}

proc sample::redirect {stream url} {
    begin_response
    send $stream "303 See Other" text/plain [list Location $url]
}

# A page: begin_page, then the content emitted, then end_page.
proc sample::begin_page {title} {
    set t [html $title]
    begin_response
    emitln "<!DOCTYPE html>"
    emitln "<html><head><meta charset=\"utf-8\"><title>$t</title>"
    emitln {<style>body{font-family:sans-serif;max-width:60em;margin:1em auto;padding:0 1em}
.entry{border-left:3px solid #ccc;padding:0 1em;margin:1em 0}
.meta{color:#555;font-size:90%}.body{white-space:pre-wrap}.error{color:#a00}
nav a{margin-right:1em}</style></head><body>}
    std_banner
    emitln "<h1>$t</h1>"
}

proc sample::end_page {stream {status "200 OK"}} {
    std_trailer
    emitln "</body></html>"
    send $stream $status "text/html; charset=utf-8"
}

proc sample::page {stream title body {status "200 OK"}} {
    begin_page $title
    emitln $body
    end_page $stream $status
}

# The plain-text page of a failed request.
proc sample::fail {stream status message} {
    respond $stream $status "text/plain; charset=utf-8" "$message\n"
}
