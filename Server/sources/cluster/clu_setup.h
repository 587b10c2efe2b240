// Loading of the cluster set-up at boot.
#pragma once

// Loads the cluster set-up from "cluster.ini" in the SETUP directory beside
// the program directory ("<dir>/../SETUP/cluster.ini"; "../SETUP/cluster.ini"
// when dir is null or empty). Without the file the process runs as a single
// node (see clu_setup_single_node). Reading a multi-node set-up is not built
// yet: a present file stops the process with status 3, so that no partial
// configuration is ever used.
void load_cluster_setups(const char *install_dir);

// The path load_cluster_setups reads for install_dir.
const char *cluster_setup_path(const char *install_dir);
