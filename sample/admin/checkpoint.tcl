# butler admin/checkpoint.tcl ?forum?
# Writes a checkpoint of the forum database and empties its journal.
puts [sample::admin_checkpoint [sample::admin_forum [sample::admin_args]]]
