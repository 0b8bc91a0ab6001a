# butler admin/rebuild-index.tcl ?forum?
# Indexes every entry of the forum anew, into a new index directory.
puts [sample::update_index [sample::admin_forum [sample::admin_args]] 1]
