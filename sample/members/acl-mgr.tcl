# Sample application: acl-mgr.tcl. The sample forum has no rights: anyone
# may read and post.
