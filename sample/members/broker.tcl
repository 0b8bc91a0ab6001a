# Sample application: the service's start and stop. The sample has no
# broker process; these only note the service's life in the job log.

proc Vek_StartBridge {} {
    sample::job_log "service running"
}

proc StopBroker {} {
    sample::job_log "service stopping"
}
