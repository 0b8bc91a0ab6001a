# Sample application: the pages and where requests go.
namespace eval sample {
    variable uploads 0
}

set Vek_CurrentForum $Vek_ForumName

proc sample::param {stream name} {
    if {[$stream env exists $name]} {
        return [$stream env get $name]
    }
    return {}
}

# The fields of the query string as a dict; the first of repeated names.
proc sample::query {stream} {
    set fields {}
    foreach pair [split [param $stream QUERY_STRING] &] {
        if {$pair eq ""} continue
        set at [string first = $pair]
        if {$at < 0} {
            set name [url_decode $pair]
            set value ""
        } else {
            set name [url_decode [string range $pair 0 [expr {$at - 1}]]]
            set value [url_decode [string range $pair [expr {$at + 1}] end]]
        }
        if {![dict exists $fields $name]} {
            dict set fields $name $value
        }
    }
    return $fields
}

proc sample::serve {stream} {
    global Vek_CurrentForumClass Vek_ForumName
    set uri [param $stream DOCUMENT_URI]
    if {$uri eq ""} {
        set uri [param $stream SCRIPT_NAME]
    }
    set method [string toupper [param $stream REQUEST_METHOD]]
    set query [query $stream]
    set class $Vek_CurrentForumClass
    switch -- $uri {
        / - /threads - /entry - /post - /search {
            if {![forum_exists $Vek_ForumName]} {
                forum_missing $stream
            } elseif {$uri eq "/post" && $method eq "POST"} {
                ${class}_task_post $stream
            } elseif {$method ni {GET HEAD}} {
                fail $stream "405 Method Not Allowed" "$method is not allowed here"
            } elseif {$uri eq "/"} {
                ${class}_view_threads $stream $query
            } else {
                ${class}_view_[string range $uri 1 end] $stream $query
            }
        }
        /hello { respond $stream "200 OK" text/plain "Hello from Zentara\n" }
        /env { show_env $stream }
        /form { if {$method eq "POST"} { form_posted $stream } else { form_page $stream } }
        /upload { if {$method eq "POST"} { upload_posted $stream } else { upload_page $stream } }
        /download { download $stream $query }
        default { fail $stream "404 Not Found" "No page at $uri" }
    }
}

proc sample::forum_missing {stream} {
    global Vek_ForumName
    page $stream "No forum yet" "<p>The forum [html $Vek_ForumName] has not been created yet. An administrator creates it with</p>
<pre>butler admin/create-forum.tcl [html $Vek_ForumName]</pre>" "503 Service Unavailable"
}

proc sample::show_env {stream} {
    set rows ""
    foreach name [lsort [$stream env names]] {
        append rows "<tr><td>[html $name]</td><td>[html [$stream env get $name]]</td></tr>\n"
    }
    page $stream "Request parameters" "<table border=\"1\">\n$rows</table>"
}

# The received fields as a table; skip names those fields that hold
# uploaded files, whose bytes are never shown.
proc sample::fields_table {stream {skip {}}} {
    global Vek_UnmappedFields
    set rows ""
    foreach name [lsort [array names Vek_UnmappedFields]] {
        if {$name in $skip} continue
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
    page $stream "A form" {<form method="post" action="/form" accept-charset="utf-8">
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
    if {[catch {$stream parse_contents} message]} {
        fail $stream "400 Bad Request" $message
        return
    }
    page $stream "Fields received" [fields_table $stream]
}

proc sample::upload_page {stream} {
    page $stream "Upload a file" {<form method="post" action="/upload" enctype="multipart/form-data" accept-charset="utf-8">
<p>Note: <input name="note" value="my file"></p>
<p>File: <input type="file" name="file"></p>
<p><input type="submit" value="Upload"></p>
</form>}
}

# The parts whose disposition carries a filename: {number field name ...}.
proc sample::file_parts {stream} {
    set found {}
    for {set n 1} {$n <= [$stream part_count]} {incr n} {
        foreach line [$stream part $n metadata] {
            if {[regexp -nocase {^content-disposition:.*filename="([^"]*)"} $line -> file]} {
                regexp -nocase {[; ]name="([^"]*)"} $line -> field
                # Some browsers send the whole path of the file.
                regsub {^.*[/\\]} $file "" file
                lappend found $n $field $file
                break
            }
        }
    }
    return $found
}

proc sample::upload_posted {stream} {
    global Vek_BaseDirectory Vek_UnmappedFields
    variable uploads
    lassign [$stream status] status message
    if {$status} {
        fail $stream "400 Bad Request" "Bad upload: $message"
        return
    }
    if {[catch {$stream parse_contents} message]} {
        fail $stream "400 Bad Request" $message
        return
    }
    # A file field without a file name is one that no file was chosen for.
    set found {}
    set skip {}
    foreach {n field name} [file_parts $stream] {
        lappend skip $field
        if {$name ne "" && ![llength $found]} {
            set found [list $n $field $name]
        }
    }
    if {![llength $found]} {
        page $stream "Nothing uploaded" [fields_table $stream $skip]
        return
    }
    lassign $found n field name
    set dir [file join $Vek_BaseDirectory uploads]
    file mkdir $dir
    set id "[pid]-[incr uploads]"
    set path [file join $dir $id.bin]
    # An empty file has no content to save: it is created empty.
    if {[$stream part $n length] <= 0} {
        set code [catch {close [open $path {WRONLY CREAT TRUNC} 0660]} err]
    } else {
        set code [catch {$stream part $n save_to_file $path} err]
    }
    if {$code} {
        page $stream "Upload failed" "<p>[html $err]</p>"
        return
    }
    set f [open [file join $dir $id.name] {WRONLY CREAT TRUNC} 0660]
    fconfigure $f -translation binary
    puts -nonewline $f $name
    close $f
    set size [file size $path]
    page $stream "Upload saved" "<p>[html $name]: $size bytes.
<a href=\"[mlink_url download $id]\">Download it again</a>.</p>
[fields_table $stream $skip]"
}

# A file name for a header: the quoted form keeps printable ASCII only,
# the extended form carries every byte percent-encoded.
proc sample::disposition {name} {
    regsub -all {[^ -~]|["\\%]} $name _ plain
    return "attachment; filename=\"$plain\"; filename*=UTF-8''[url_encode $name]"
}

proc sample::download {stream query} {
    global Vek_BaseDirectory
    set id [field $query id]
    set path [file join $Vek_BaseDirectory uploads $id.bin]
    if {![regexp {^[0-9]+-[0-9]+$} $id] || ![file isfile $path]} {
        fail $stream "404 Not Found" "No such upload"
        return
    }
    set name $id.bin
    if {![catch {open [file join $Vek_BaseDirectory uploads $id.name]} f]} {
        fconfigure $f -translation binary
        set name [read $f]
        close $f
    }
    $stream puts "Status: 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: [file size $path]\r\nContent-Disposition: [disposition $name]\r\n\r\n"
    $stream putfile $path
}
