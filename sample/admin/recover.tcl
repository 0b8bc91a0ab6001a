# butler admin/recover.tcl ?forum?
# Rebuilds the forum database from its last checkpoint and its journal,
# after a crash or a killed writer.
puts [sample::admin_recover [sample::admin_forum [sample::admin_args]]]
