#pragma once
// Included by every model header: a model that comes to see widgets fails
// to compile.
#if defined(QT_WIDGETS_LIB) && defined(TAVOLEN_SETUPMODEL_BUILD)
#error "The setup run model knows no widgets: link Qt Core only."
#endif
