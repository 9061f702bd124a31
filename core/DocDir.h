#pragma once
// Where the programs' messages send the reader for a document: the checkout's docs/ unless the
// build says otherwise (the package's build names the installed copies under /usr/share/doc).
// A string literal with its final slash, to be joined with the file's name.
#ifndef TARNOVIT_DOC_DIR
#define TARNOVIT_DOC_DIR "docs/"
#endif
