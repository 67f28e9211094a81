# The plugin's core library and module; filled in as the plugin is built.
