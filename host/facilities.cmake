# dorvik_host_facilities
