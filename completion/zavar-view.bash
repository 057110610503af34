# SPDX-License-Identifier: MIT
# bash completion for zavar-view: options, formats, character sets, and
# the files or folders an option takes.  Loaded by bash-completion.

_zavar_view()
{
    # shellcheck disable=SC2034 # words and cword are set for _filedir
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -t | --format)
            mapfile -t COMPREPLY < <(compgen -W 'text html json trace pdf' -- "$cur")
            return
            ;;
        -c | --charset)
            # Detection, one-byte character sets that iconv knows, and the
            # bytes as they are.
            local sets='auto raw cp437 cp737 cp775 cp850 cp852 cp855 cp857 cp858 cp860
                cp861 cp862 cp863 cp864 cp865 cp866 cp869 cp874 cp1250 cp1251 cp1252
                cp1253 cp1254 cp1255 cp1256 cp1257 cp1258 latin1 latin2 latin9
                iso-8859-1 iso-8859-2 iso-8859-5 iso-8859-7 iso-8859-9 iso-8859-15
                koi8-r koi8-u macintosh'
            mapfile -t COMPREPLY < <(compgen -W "$sets" -- "${cur,,}")
            return
            ;;
        --paper)
            # The names libpaper knows, as its paperconf lists them.
            local papers='a4 a5 a3 b5 letter legal executive tabloid'
            command -v paperconf >/dev/null && papers=$(paperconf -a 2>/dev/null)
            mapfile -t COMPREPLY < <(compgen -W "$papers" -- "${cur,,}")
            return
            ;;
        -f | --filter)
            _filedir 'so?(.+([0-9]))'
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        -O | --output-dir)
            _filedir -d
            return
            ;;
        -p | --page | -l | --page-lines | --lang | -j | --jobs | -h | --help | -V | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--format= --trace --charset= --page= --page-lines= --paper= --lang=
            --filter= --output= --output-dir= --recursive --force --no-clobber --jobs= --quiet --verbose --detect --info
            --help --version' -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _zavar_view zavar-view
