# Sample application: the text-index type table.
array set ::sample_index_types {}
proc text-index {action args} {
    switch -- $action {
        definetype {
            lassign $args type create open
            set ::sample_index_types($type) [list $create $open]
        }
        getfilter {
            return {}
        }
        default {
            error "text-index: unknown action \"$action\""
        }
    }
}
