# Sample application: userprofile.tcl. The sample forum has no user accounts or
# profiles: a post carries the name its author types.
