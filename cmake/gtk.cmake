# gtk
