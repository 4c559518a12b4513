// velqa-host-child: the plug-in's process of velqa-host, as a program of the plug-in's own
// architecture. velqa-host runs it (the armhf build under qemu-arm) when the plug-in is not
// of its own; it speaks the host's messages over the two pipes it is given.
//
//   velqa-host-child TO_HOST FROM_HOST PLUGIN ROOT

#include <cstdlib>
#include <string>

#include "tools/velqa-host/emulated_host.h"

int main(int argc, char **argv)
{
	using namespace velqa::tools;
	if (argc != 5)
		return 2;
	const std::string plugin = argv[3], root = argv[4];
	PluginProcess::Channel channel(std::atoi(argv[1]), std::atoi(argv[2]));
	ChildContext context{ &plugin, &root };
	pluginChild(channel, &context);
	return 0;
}
