# dorvik_host_shell
