#pragma once
// The small modal dialog that asks for the proxy's user name and password.

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);

    QLabel *siteDescription = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};
