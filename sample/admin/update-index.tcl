# butler admin/update-index.tcl ?forum?
# Indexes the entries posted since the last update (the background job
# runs this every round).
puts [sample::update_index [sample::admin_forum [sample::admin_args]]]
