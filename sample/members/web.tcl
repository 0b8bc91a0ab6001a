# Sample application: the pages.
namespace eval sample {
    variable uploads 0
}

proc sample::html {text} {
    string map {& &amp; < &lt; > &gt; \" &quot;} $text
}

proc sample::param {stream name} {
    if {[$stream env exists $name]} {
        return [$stream env get $name]
    }
    return {}
}

# Where the URL patterns of xlate_HREF lead: nginx passes every path to
# the dispatcher.
set Vek_CurrentForum sample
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

# Writes the response built so far, header lines first, with one puts.
proc sample::send {stream status type} {
    global Vek_ResponseBuffer Vek_ResponseLength
    $stream puts "Status: $status\r\nContent-Type: $type\r\nContent-Length: $Vek_ResponseLength\r\n\r\n$Vek_ResponseBuffer"
    unset Vek_ResponseBuffer Vek_ResponseLength
}

proc sample::respond {stream status type body} {
    begin_response
    emit $body
    send $stream $status $type
}

proc sample::page {stream title body} {
    set t [html $title]
    begin_response
    emitln "<!DOCTYPE html>"
    emitln "<html><head><title>$t</title></head><body>"
    emitln "<h1>$t</h1>"
    emitln $body
    emitln {<p><a href="/">Home</a></p>}
    emitln "</body></html>"
    send $stream "200 OK" "text/html; charset=iso-8859-1"
}

proc sample::serve {stream} {
    set uri [param $stream DOCUMENT_URI]
    if {$uri eq ""} {
        set uri [param $stream SCRIPT_NAME]
    }
    set method [string toupper [param $stream REQUEST_METHOD]]
    switch -- $uri {
        / - /index.html { home $stream }
        /hello { respond $stream "200 OK" text/plain "Hello from Zentara\n" }
        /env { show_env $stream }
        /form { if {$method eq "POST"} { form_posted $stream } else { form_page $stream } }
        /upload { if {$method eq "POST"} { upload_posted $stream } else { upload_page $stream } }
        /download { download $stream }
        default { respond $stream "404 Not Found" text/plain "No page at [html $uri]\n" }
    }
}

proc sample::home {stream} {
    page $stream "Zentara sample" {<ul>
<li><a href="/env?one=1&amp;two=2">Request parameters</a></li>
<li><a href="/form">A form with URL-encoded fields</a></li>
<li><a href="/upload">An upload form</a></li>
<li><a href="/hello">The simplest page</a></li>
</ul>}
}

proc sample::show_env {stream} {
    set rows ""
    foreach name [lsort [$stream env names]] {
        append rows "<tr><td>[html $name]</td><td>[html [$stream env get $name]]</td></tr>\n"
    }
    page $stream "Request parameters" "<table border=\"1\">\n$rows</table>"
}

proc sample::fields_table {stream} {
    global Vek_UnmappedFields
    set rows ""
    foreach name [lsort [array names Vek_UnmappedFields]] {
        set value $Vek_UnmappedFields($name)
        if {[$stream islist $name]} {
            set shown [html [join $value ", "]]
            append shown " <i>(list of [llength $value])</i>"
        } else {
            set shown [html $value]
        }
        append rows "<tr><td>[html $name]</td><td>$shown</td></tr>\n"
    }
    return "<table border=\"1\">\n$rows</table>"
}

proc sample::form_page {stream} {
    page $stream "A form" {<form method="post" action="/form">
<p>Name: <input name="name" value="Ada"></p>
<p>Topics:
<label><input type="checkbox" name="topic" value="tcl" checked> tcl</label>
<label><input type="checkbox" name="topic" value="c++" checked> c++</label>
<label><input type="checkbox" name="topic" value="web"> web</label></p>
<p><input type="submit" value="Send"></p>
</form>}
}

# parse_contents fills Vek_UnmappedFields in the calling scope.
proc sample::form_posted {stream} {
    global Vek_UnmappedFields
    $stream parse_contents
    page $stream "Fields received" [fields_table $stream]
}

proc sample::upload_page {stream} {
    page $stream "Upload a file" {<form method="post" action="/upload" enctype="multipart/form-data">
<p>Note: <input name="note" value="my file"></p>
<p>File: <input type="file" name="file"></p>
<p><input type="submit" value="Upload"></p>
</form>}
}

# The number of the first part whose disposition carries a filename.
proc sample::file_part {stream} {
    for {set n 1} {$n <= [$stream part_count]} {incr n} {
        foreach line [$stream part $n metadata] {
            if {[regexp -nocase {^content-disposition:.*filename="([^"]*)"} $line -> name]} {
                return [list $n $name]
            }
        }
    }
    return {}
}

proc sample::upload_posted {stream} {
    global Vek_BaseDirectory Vek_UnmappedFields
    variable uploads
    lassign [$stream status] status message
    if {$status} {
        respond $stream "400 Bad Request" text/plain "Bad upload: $message\n"
        return
    }
    $stream parse_contents
    set found [file_part $stream]
    if {$found eq ""} {
        page $stream "Nothing uploaded" [fields_table $stream]
        return
    }
    lassign $found n name
    set dir [file join $Vek_BaseDirectory uploads]
    file mkdir $dir
    set id "[pid]-[incr uploads]"
    if {[catch {$stream part $n save_to_file [file join $dir $id.bin]} err]} {
        page $stream "Upload failed" "<p>[html $err]</p>"
        return
    }
    set size [$stream part $n length]
    page $stream "Upload saved" "<p>[html $name]: $size bytes.
<a href=\"[xlate_HREF %A/download?id=%1 $id]\">Download it again</a>.</p>
[fields_table $stream]"
}

proc sample::download {stream} {
    global Vek_BaseDirectory
    set query [param $stream QUERY_STRING]
    if {![regexp {(?:^|&)id=([0-9]+-[0-9]+)(?:&|$)} $query -> id]} {
        respond $stream "404 Not Found" text/plain "No such upload\n"
        return
    }
    set path [file join $Vek_BaseDirectory uploads $id.bin]
    if {![file isfile $path]} {
        respond $stream "404 Not Found" text/plain "No such upload\n"
        return
    }
    $stream puts "Status: 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: [file size $path]\r\nContent-Disposition: attachment; filename=\"$id.bin\"\r\n\r\n"
    $stream putfile $path
}
